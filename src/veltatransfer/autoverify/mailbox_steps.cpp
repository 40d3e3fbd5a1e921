#include "veltatransfer/autoverify/mailbox_steps.h"

#include <ctime>

#include <fmt/format.h>

#include "core/with_timeout.h"
#include "mail/imap/collect.h"
#include "mail/imap/command.h"
#include "mail/imap/imap_error.h"
#include "mail/imap/summary_fetch.h"

namespace velta::autoverify {

namespace {

constexpr std::string_view kHeaderItems = "(UID FLAGS ENVELOPE BODY.PEEK[HEADER])";
constexpr std::string_view kBodyItems = "(UID BODY.PEEK[TEXT]<0.4096>)";

template <class T>
Task<Result<T>> within_step_limit(Clock& clock, Task<Result<T>> step) {
    auto limited = with_timeout(clock, kImapStepLimit, std::move(step));
    auto done = co_await std::move(limited);
    if (!done) co_return step_time_limit_error();
    co_return std::move(*done);
}

std::vector<FetchedHeaders> headers_of(const std::string& folder, const std::vector<imap::Response>& items) {
    std::vector<FetchedHeaders> out;
    for (const auto& r : items) {
        if (r.kind != imap::Response::Kind::Fetch) continue;
        FetchedHeaders f;
        f.summary = imap::summary_from_fetch(folder, r.fetch);
        for (const auto& s : r.fetch.sections)
            if (s.section == "HEADER" && s.data) f.header = *s.data;
        if (f.header.empty() && r.fetch.rfc822_header) f.header = *r.fetch.rfc822_header;
        out.push_back(std::move(f));
    }
    return out;
}

Task<Result<std::vector<imap::Response>>> collect_fetch(imap::ImapSession& s, imap::Command cmd) {
    co_return co_await imap::imap_command_collect(s, cmd, imap::KindSet(imap::Kind::Fetch));
}

Task<Result<std::vector<std::uint32_t>>> run_search(imap::ImapSession& s, imap::Command cmd) {
    co_return co_await imap::imap_uid_search(s, cmd);
}

Task<Result<std::vector<imap::Response>>> run_uid_fetch(imap::ImapSession& s, std::vector<std::uint32_t> uids,
                                                        std::string_view items) {
    co_return co_await imap::imap_uid_fetch(s, uids, items);
}

}  // namespace

AppError step_time_limit_error() { return AppError::io("délai IMAP dépassé (60 s)"); }

std::string without_quotes(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != '"' && c != '\\') out += c;
    return out;
}

std::string imap_search_date(std::int64_t unix_seconds) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:02}-{}-{:04}", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
}

Task<Result<imap::MailboxData>> examine_folder(ScanSession s, std::string folder) {
    const imap::MailboxName name = imap::MailboxName::wire(folder);
    auto step = imap::imap_examine(s.session, name);
    auto limited = within_step_limit(s.clock, std::move(step));
    co_return co_await std::move(limited);
}

Task<Result<std::vector<std::uint32_t>>> search_verify_nonce(ScanSession s, std::string header, std::string value) {
    imap::Command cmd("UID SEARCH");
    cmd.keyword("HEADER").string(header).quoted(without_quotes(value));
    auto step = run_search(s.session, std::move(cmd));
    auto limited = within_step_limit(s.clock, std::move(step));
    co_return co_await std::move(limited);
}

Task<Result<std::vector<std::uint32_t>>> search_since_sender(ScanSession s, std::string since, std::string sender) {
    imap::Command cmd("UID SEARCH");
    cmd.keyword("SINCE").keyword(since).keyword("OR").keyword("FROM").quoted(without_quotes(sender));
    cmd.keyword("SUBJECT").quoted("Corvane");
    auto step = run_search(s.session, std::move(cmd));
    auto limited = within_step_limit(s.clock, std::move(step));
    co_return co_await std::move(limited);
}

Task<Result<std::vector<FetchedHeaders>>> fetch_header_summaries(ScanSession s, std::string folder,
                                                                 std::vector<std::uint32_t> uids) {
    if (uids.empty()) co_return std::vector<FetchedHeaders>{};
    auto step = run_uid_fetch(s.session, std::move(uids), kHeaderItems);
    auto limited = within_step_limit(s.clock, std::move(step));
    auto got = co_await std::move(limited);
    if (!got.ok()) co_return got.error();
    co_return headers_of(folder, *got);
}

Task<Result<std::vector<FetchedHeaders>>> fetch_sequence_headers(ScanSession s, std::string folder,
                                                                 std::uint32_t first, std::uint32_t last) {
    auto set = imap::SequenceSet::parse(fmt::format("{}:{}", first, last));
    auto items = imap::FetchItems::parse(kHeaderItems);
    if (!set || !items) co_return imap::to_app_error(imap::ImapError::validate("fetch"));
    imap::Command cmd("FETCH");
    cmd.sequence(*set).fetch_items(*items);
    auto step = collect_fetch(s.session, std::move(cmd));
    auto limited = within_step_limit(s.clock, std::move(step));
    auto got = co_await std::move(limited);
    if (!got.ok()) co_return got.error();
    co_return headers_of(folder, *got);
}

// The body text of the first item that carries the text section or the
// whole message, the text section preferred.
std::string body_text_of(const std::vector<imap::Response>& items) {
    for (const auto& r : items) {
        if (r.kind != imap::Response::Kind::Fetch) continue;
        const std::string* text = nullptr;
        const std::string* whole = nullptr;
        for (const auto& sec : r.fetch.sections) {
            if (!sec.data) continue;
            if (sec.section == "TEXT" && !text) text = &*sec.data;
            if (sec.section.empty() && !whole) whole = &*sec.data;
        }
        if (!text && r.fetch.rfc822_text) text = &*r.fetch.rfc822_text;
        if (text) return *text;
        if (whole) return *whole;
    }
    return {};
}

Task<Result<std::string>> fetch_body_start(ScanSession s, std::uint32_t uid) {
    std::vector<std::uint32_t> uids{uid};
    auto step = run_uid_fetch(s.session, std::move(uids), kBodyItems);
    auto limited = within_step_limit(s.clock, std::move(step));
    auto got = co_await std::move(limited);
    if (!got.ok()) co_return got.error();
    co_return body_text_of(*got);
}

}  // namespace velta::autoverify
