/*
 * Fetches the semantic model's files one after another into a folder. A file already there with
 * the expected size is skipped; any other is downloaded into memory, checked for status, size and
 * SHA-256, and handed to write_verified on the blocking pool. The first failure ends the run, and
 * files finished before it let a later run resume.
 */
#include "search/model_download.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <system_error>

#include "api/api_settings.h"
#include "core/runtime.h"
#include "core/sha256_hex.h"
#include "core/thread_marks.h"
#include "core/ui_language.h"

namespace velta::search {

namespace {

AppError download_failed(std::string_view detail) {
    return AppError::message(std::string(localized("téléchargement du modèle : ", "model download: ", "Modell-Download: ")) +
                             std::string(detail));
}

AppError unexpected_file(std::string_view name) {
    const std::string n(name);
    // The joined texts are temporaries that last until the end of this statement; the outer
    // std::string copies the chosen one before they go.
    return AppError::message(std::string(localized(("modèle " + n + " : fichier inattendu, refusé").c_str(),
                                                   ("model " + n + ": unexpected file, rejected").c_str(),
                                                   ("Modell " + n + ": unerwartete Datei, abgelehnt").c_str())));
}

Result<Unit> write_verified(const std::filesystem::path& path, const std::string& bytes) {
    refuse_blocking_call("file write (model download)");
    // The bytes go to a side file that is renamed once complete, so an interrupted write leaves
    // nothing under the final name. A leftover side file is truncated by the next attempt.
    std::filesystem::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return AppError::io(std::make_error_code(std::errc::io_error));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings out a write error, such as a full disk, that the stream's
        // destructor would swallow.
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return AppError::io(std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code ec;
    // The stream was closed at the end of the block above, so no handle of ours is open during the
    // rename. An existing file of that name, say one of the wrong size, is replaced.
    std::filesystem::rename(part, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return AppError::io(ec);
    }
    return Unit{};
}

}  // namespace

std::string model_download_base() {
    return api::default_api_base_url() + "/models/" + std::string(kSemanticModelName);
}

Task<Result<Unit>> download_semantic_model(ModelDownload d) {
    std::error_code ec;
    std::filesystem::create_directories(d.folder, ec);
    if (ec) co_return AppError::io(ec);
    std::uint64_t total = 0;
    // The total includes files already present, so a resumed download reports them as done: with
    // files of 10 and 90 bytes and the first in place, progress starts at 10 of 100.
    for (const auto& f : d.files) total += f.size;
    std::uint64_t done = 0;
    auto report = [&](std::uint64_t at) {
        if (d.progress) d.progress(at, total);
    };
    for (const auto& f : d.files) {
        const std::filesystem::path path = d.folder / f.name;
        std::error_code size_ec;
        // The error code form does not throw for a missing file; it sets size_ec, and the file is
        // downloaded.
        const auto size = std::filesystem::file_size(path, size_ec);
        if (!size_ec && size == f.size) {
            done += f.size;
            report(done);
            continue;
        }
        // The body is capped one byte past the expected size: anything
        // longer is refused without being taken whole.
        http::Client client(d.http, {.timeout = d.timeout, .max_body = static_cast<std::size_t>(f.size) + 1});
        auto sending = client.send({.url = d.base_url + "/" + std::string(f.name)});
        http::Outcome outcome = co_await std::move(sending);
        if (auto* e = std::get_if<http::HttpError>(&outcome)) {
            // A body that breaks the cap ends as an error at this stage, hence the refusal.
            // Timeouts and cancellations can occur here too, but say nothing about the file.
            if (e->stage == http::HttpError::Stage::Body && !e->timed_out && !e->cancelled)
                co_return unexpected_file(f.name);
            co_return download_failed(e->text);
        }
        auto& response = std::get<http::Response>(outcome);
        // Error statuses are reported by number. Other answers fall to the next check, which
        // compares sizes first and hashes only a body of the right length.
        if (response.status >= 400 && response.status <= 599)
            co_return download_failed(fmt::format("HTTP {}", response.status));
        // A redirect or any other answer is not the file.
        if (response.status != 200 || response.body.size() != f.size || sha256_hex(response.body) != f.sha256)
            co_return unexpected_file(f.name);
        // Needed only for writing, so a run that finds every file in place succeeds without a
        // pool.
        if (!d.http.blocking) co_return download_failed("no blocking pool");
        // The job borrows path and response, which stay alive in the coroutine frame while it is
        // suspended on the write.
        auto writing = run_blocking(*d.http.blocking, [&path, &response] { return write_verified(path, response.body); });
        auto written = co_await std::move(writing);
        if (!written.ok()) co_return std::move(written).error();
        done += f.size;
        report(done);
    }
    co_return Unit{};
}

}  // namespace velta::search
