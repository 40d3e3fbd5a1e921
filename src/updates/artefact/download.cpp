/*
 * Streams one HTTP body into a private file while hashing and counting it. The request's body sink
 * and the coroutine share a DownloadState: the sink records why it refused a chunk, and once the
 * transfer and the pending writes have ended the coroutine turns those flags, the reply and the
 * byte count into a result. The digest is returned, not judged, here.
 */
#include "updates/artefact/download.h"

#include <memory>

#include "updates/artefact/pool_file_writer.h"
#include "updates/artefact/private_files.h"
#include "updates/artefact/sha256_stream.h"

namespace velta::updates {

namespace {

// Shared by pointer because the sink stored in the request uses it as well as the coroutine.
struct DownloadState {
    explicit DownloadState(PoolFileWriter w) : file(std::move(w)) {}
    PoolFileWriter file;
    Sha256Stream sha;
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> announced;
    std::optional<std::uint64_t> total;
    ProgressSource form = ProgressSource::Complet;
    std::uint64_t received = 0;
    bool started = false;
    bool over_limit = false;
    bool write_failed = false;
    long refused_status = 0;
};

}  // namespace

// These names also go out as the value of the fallback header, so changing one changes what the
// server receives.
std::string_view progress_source_name(ProgressSource s) {
    switch (s) {
        case ProgressSource::Patch: return "patch";
        case ProgressSource::CompletZst: return "complet_zst";
        case ProgressSource::Complet: return "complet";
    }
    return "";
}

Task<ArtefactResult<DownloadedFile>> download_artefact(const UpdateClient& client, std::string url,
                                                       std::optional<std::uint64_t> announced, ProgressSource form,
                                                       std::optional<ProgressSource> fallback_from,
                                                       ProgressReporter& reporter, std::filesystem::path dest) {
    if (!client.http.blocking) co_return ArtefactError::of(ArtefactError::Kind::Cache, "no blocking pool");
    auto file = create_private_file(dest);
    if (!file.ok()) co_return ArtefactError::of(ArtefactError::Kind::Cache, file.error().inner());
    // Written on the pool: the callback below runs on a runtime strand.
    auto state = std::make_shared<DownloadState>(PoolFileWriter(*client.http.blocking, std::move(file).value(), client.write_ahead));
    // An announced size is the cap itself; max_artefact_size applies just when none was announced.
    state->limit = announced.value_or(client.max_artefact_size);
    state->announced = announced;
    state->form = form;

    // The download's headers alone, and the bytes as sent: the digest check judges them.
    http::Request request{.url = std::move(url), .headers = client.headers, .verbatim = true};
    if (fallback_from)
        request.headers.push_back({std::string(kFallbackHeader), std::string(progress_source_name(*fallback_from))});
    // No overall limit: the stall limit ends a dead peer, and a lookup that never answers.
    request.timeout = std::chrono::milliseconds(0);
    request.stall_limit = client.stall_limit;
    // The sink holds `reporter` by reference, so the caller must keep it alive until the task
    // ends.
    request.body_sink = [state, &reporter](const http::BodyHead& head, std::string_view chunk) {
        // Refused before any write, so the body of an error page does not reach the file.
        if (head.status < 200 || head.status > 299) {
            state->refused_status = head.status;
            return http::SinkAnswer::Refused;
        }
        if (!state->started) {
            state->started = true;
            // Content-Length merely fills in the progress total; it does not change the limit.
            state->total = state->announced ? state->announced : head.content_length;
            reporter.report({ProgressStage::Telechargement, state->form, 0, state->total});
        }
        // The write comes before the hash and the count: a chunk answered with Later has touched
        // neither, so it is not counted twice when offered again.
        switch (state->file.write(chunk, head.resume)) {
            case PoolFileWriter::Write::Queued: break;
            // A disk slower than the network: the transfer waits for it.
            case PoolFileWriter::Write::Full: return http::SinkAnswer::Later;
            case PoolFileWriter::Write::Failed: state->write_failed = true; return http::SinkAnswer::Refused;
        }
        state->sha.update(chunk);
        state->received += chunk.size();
        reporter.report({ProgressStage::Telechargement, state->form, state->received, state->total});
        // Reaching the limit exactly is accepted. With 100 bytes announced, chunks of 60 and 50
        // bring the count to 110 and end the transfer with a size mismatch of 100 against 110.
        if (state->received > state->limit) {
            state->over_limit = true;
            return http::SinkAnswer::Refused;
        }
        return http::SinkAnswer::Taken;
    };
    http::Client http(client.http, {.receive_buffer = 256 * 1024});
    auto sending = http.send(std::move(request));
    auto outcome = co_await std::move(sending);
    // Every write is done before the file is judged, and before a caller removes it.
    auto finishing = state->file.finish();
    const bool written = co_await std::move(finishing);

    // The sink's own reasons are tested before `outcome`, so that a refusal is reported by its
    // cause and not as whatever the client makes of an interrupted transfer.
    if (state->over_limit) co_return ArtefactError::size_mismatch(state->limit, state->received);
    if (state->refused_status) co_return ArtefactError::http_status(static_cast<std::uint16_t>(state->refused_status));
    if (state->write_failed || !written) co_return ArtefactError::of(ArtefactError::Kind::Cache, "écriture impossible");
    if (auto* e = std::get_if<http::HttpError>(&outcome))
        co_return ArtefactError::of(ArtefactError::Kind::Transport, e->text);
    const auto& reply = std::get<http::Response>(outcome);
    // Needed besides refused_status, because a reply without a body may not have called the sink.
    if (reply.status < 200 || reply.status > 299)
        co_return ArtefactError::http_status(static_cast<std::uint16_t>(reply.status));
    // Gives an empty body its starting progress report, which the sink would otherwise have sent.
    if (!state->started) reporter.report({ProgressStage::Telechargement, form, 0, state->announced});
    // Catches a body that is too short, as the sink stops just those that are too long: 90 bytes
    // received of 100 announced fails here.
    if (announced && state->received != *announced) co_return ArtefactError::size_mismatch(*announced, state->received);
    co_return DownloadedFile{dest, state->received, state->sha.finish()};
}

}  // namespace velta::updates
