#include "veltatransfer/autoverify/verification_scan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "text/unicode_text.h"
#include "core/log.h"
#include "text/utf8_lossy.h"
#include "veltatransfer/autoverify/mail_screening.h"
#include "veltatransfer/autoverify/verification_rules.h"

namespace velta::autoverify {

using mail::ascii_lower;
using mail::trim_unicode_space;
using mail::trim_unicode_space_start;
using mail::unicode_lower;
using mail::utf8_lossy;

namespace {

constexpr std::string_view kScanLog = "velta_mails_lib::veltatransfer::autoverify";

ScreenedMail screened(const EmailSummary& s) {
    ScreenedMail m;
    m.date = s.received_at;
    if (s.from_addr) m.from = s.from_name ? *s.from_name + " <" + *s.from_addr + ">" : *s.from_addr;
    m.subject = s.subject;
    m.uid = s.uid;
    return m;
}

FoundCode header_found(std::string code, const std::string& folder, std::uint32_t uid) {
    return FoundCode{FoundCode::Source::Header, std::move(code), folder, uid, std::nullopt};
}

// The first header code of the fetched messages not already refused.
std::optional<FoundCode> first_header_code(const std::vector<FetchedHeaders>& fetched, const std::string& nonce,
                                           const std::set<std::string>& tried, const std::string& folder) {
    for (const auto& f : fetched) {
        auto code = header_verification_code(f.header, nonce);
        if (code && !tried.contains(*code)) return header_found(std::move(*code), folder, f.summary.uid);
    }
    return std::nullopt;
}

}  // namespace

bool is_transient_autoverify_error(const AppError& e) {
    if (e.kind() == AppError::Kind::Io) return true;
    if (e.kind() == AppError::Kind::Session &&
        (e.reason() == SessionReason::Transport || e.reason() == SessionReason::UnreadableReply))
        return true;
    std::string text = e.text();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text.find("connection") != std::string::npos || text.find("io error") != std::string::npos ||
           text.find("closed") != std::string::npos;
}

Task<Result<std::optional<FoundCode>>> scan_verification_mail(ScanSession session, const ScanRequest& request,
                                                              const std::vector<std::string>& primary,
                                                              const std::vector<std::string>& secondary, bool wide,
                                                              std::int64_t now) {
    const std::set<std::string> tried = request.tried ? request.tried->snapshot() : std::set<std::string>{};
    // Past the limit only the directory's own headers are believed.
    const bool loose_allowed = tried.size() < kLooseCodeLimit;
    const ScreeningRequest screening{request.email, request.sender, request.requested_at};
    std::vector<VerificationCandidate> candidates;
    std::set<std::pair<std::string, std::uint32_t>> seen;

    for (const std::string& folder : primary) {
        auto opened = co_await examine_folder(session, folder);
        if (!opened.ok()) co_return opened.error();
        const std::uint32_t exists = opened->exists;

        if (request.nonce) {
            auto searching = search_verify_nonce(session, std::string(kNonceHeader), *request.nonce);
            auto found = co_await std::move(searching);
            if (!found.ok()) {
                if (is_transient_autoverify_error(found.error())) co_return found.error();
                log::debug(kScanLog, "vérification auto de {} : SEARCH HEADER refusé dans {} ({})", request.email,
                           folder, found.error().text());
            } else {
                auto fetched = co_await fetch_header_summaries(session, folder, std::move(*found));
                if (!fetched.ok()) co_return fetched.error();
                if (auto code = first_header_code(*fetched, *request.nonce, tried, folder)) co_return code;
            }
        }

        if (exists > 0) {
            const std::uint32_t first = exists > kLastMessages ? exists - (kLastMessages - 1) : 1;
            auto fetched = co_await fetch_sequence_headers(session, folder, first, exists);
            if (!fetched.ok()) co_return fetched.error();
            for (const auto& f : *fetched) {
                seen.emplace(folder, f.summary.uid);
                if (request.nonce) {
                    auto code = header_verification_code(f.header, *request.nonce);
                    if (code && !tried.contains(*code)) co_return std::optional<FoundCode>(header_found(std::move(*code), folder, f.summary.uid));
                }
                // A provider may strip the nonce header: the mail still counts by its sender and subject.
                if (loose_allowed) screen_verification_mail(screening, screened(f.summary), folder, tried, candidates);
            }
        }
        if (!loose_allowed) continue;

        auto searching = search_since_sender(session, imap_search_date(request.requested_at - 86400), request.sender);
        auto found = co_await std::move(searching);
        if (!found.ok()) {
            if (is_transient_autoverify_error(found.error())) co_return found.error();
            log::debug(kScanLog, "vérification auto de {} : recherche refusée dans {} ({})", request.email, folder,
                       found.error().text());
            continue;
        }
        std::vector<std::uint32_t> rest;
        for (std::uint32_t uid : *found)
            if (!seen.contains({folder, uid})) rest.push_back(uid);
        auto fetched = co_await fetch_header_summaries(session, folder, std::move(rest));
        if (!fetched.ok()) co_return fetched.error();
        for (const auto& f : *fetched) screen_verification_mail(screening, screened(f.summary), folder, tried, candidates);
    }

    if (wide && request.nonce) {
        for (const std::string& folder : secondary) {
            auto opened = co_await examine_folder(session, folder);
            if (!opened.ok()) continue;
            auto searching = search_verify_nonce(session, std::string(kNonceHeader), *request.nonce);
            auto found = co_await std::move(searching);
            if (!found.ok()) continue;
            auto fetched = co_await fetch_header_summaries(session, folder, std::move(*found));
            if (!fetched.ok()) co_return fetched.error();
            if (auto code = first_header_code(*fetched, *request.nonce, tried, folder)) co_return code;
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const VerificationCandidate& a, const VerificationCandidate& b) { return a.date > b.date; });
    for (const auto& c : candidates) {
        if (c.date < request.requested_at - 30 && now - request.requested_at < 60) {
            log::debug(kScanLog, "vérification auto de {} : message antérieur à la demande, on attend un plus récent",
                       request.email);
            continue;
        }
        if (!c.needs_body)
            co_return std::optional<FoundCode>(FoundCode{FoundCode::Source::SubjectOrBody, c.code, c.folder, c.uid, c.date});
        auto opened = co_await examine_folder(session, c.folder);
        if (!opened.ok()) continue;
        auto body = co_await fetch_body_start(session, c.uid);
        if (!body.ok()) co_return body.error();
        auto code = body_verification_code(utf8_lossy(*body));
        if (code && tried.contains(*code)) continue;
        if (!code) {
            log::debug(kScanLog, "vérification auto de {} : aucun code unique dans le corps", request.email);
            continue;
        }
        co_return std::optional<FoundCode>(FoundCode{FoundCode::Source::SubjectOrBody, std::move(*code), c.folder, c.uid, c.date});
    }
    co_return std::optional<FoundCode>{};
}

}  // namespace velta::autoverify
