#include "mail/receipts/scan_fetch.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/race.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/imap/collect.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/imap_error.h"
#include "mail/receipts/scan_env.h"
#include "storage/db/settings.h"

namespace velta::mail {

namespace {

AppError scan_step_cut() {
    return AppError::imap(std::string(localized("pas de réponse du serveur dans le délai", "no answer from the server in time",
                                                "keine Antwort des Servers in der Zeit")));
}

// The send alone, so that it can be raced against the limit (the stream is
// move-only and stays with the caller).
Task<void> start_scan_command(imap::ImapSession& s, const imap::Command& cmd, imap::KindSet wanted,
                              std::optional<imap::ResponseStream>& stream, std::optional<AppError>& error) {
    auto starting = s.start(cmd, wanted);
    auto started = co_await std::move(starting);
    if (auto* e = std::get_if<imap::ImapError>(&started)) error = imap::to_app_error(*e);
    else stream.emplace(std::move(std::get<imap::ResponseStream>(started)));
}

// Ends once nothing has come for `limit` since `last` (moved on by the reader).
Task<void> scan_answer_quiet(Clock& clock, Duration limit, const SteadyTime& last) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = clock.make_timer(ex);
    for (;;) {
        const SteadyTime due = last + limit;
        if (clock.steady_now() >= due) co_return;
        co_await timer->wait_until(due);
    }
}

// One watch for the whole answer rather than a timer raced against every
// read: an INBOX pass reads tens of thousands of responses. False when the
// answer fell quiet first; the reading is then cancelled and awaited.
Task<bool> scan_answer_racing_quiet(Clock& clock, const SteadyTime& last, Task<void> reading) {
    auto waiting = parallel_group(asio::experimental::wait_for_one(), std::move(reading),
                                  scan_answer_quiet(clock, kScanStepLimit, last));
    auto [order, read_error, quiet_error] = co_await std::move(waiting);
    (void)quiet_error;
    if (order[0] != 0) co_return false;
    if (read_error) std::rethrow_exception(read_error);
    co_return true;
}

Task<bool> scan_answer_in_time(Clock& clock, const SteadyTime& last, Task<void> reading) {
    co_return co_await on_own_strand(scan_answer_racing_quiet(clock, last, std::move(reading)));
}

Task<void> read_scan_answer(imap::ImapSession& s, imap::ResponseStream& stream, Clock& clock, SteadyTime& last,
                            const std::function<void(imap::Response&)>& on_item, ScanAnswer& out) {
    for (;;) {
        auto reading = stream.next();
        imap::StreamEvent ev = co_await std::move(reading);
        last = clock.steady_now();
        if (ev.type == imap::StreamEvent::Type::Item) {
            on_item(ev.item);
            continue;
        }
        if (ev.type == imap::StreamEvent::Type::Error) {
            // A read cut off (the session's own silence limit, a dropped
            // connection) is a failed command, not an unreadable answer: the
            // rest of the answer never came, so the scan must keep its marker.
            if (!s.usable()) out.command_error = imap::to_app_error(ev.error);
            else out.read_error = imap::unreadable_reply_error();
        } else if (ev.end.status != imap::Status::Ok &&
                   !(ev.end.status == imap::Status::No && ev.end.code && ev.end.code->name == "EXPUNGEISSUED")) {
            out.command_error = imap::imap_error_to_app_error(imap::ImapError::refused(ev.end));
        }
        co_return;
    }
}

}  // namespace

Task<ScanAnswer> scan_command(imap::ImapSession& s, Clock& clock, imap::Command cmd, imap::KindSet wanted) {
    std::vector<imap::Response> items;
    auto running = scan_command_each(s, clock, std::move(cmd), wanted,
                                     [&items](imap::Response& r) { items.push_back(std::move(r)); });
    ScanAnswer out = co_await std::move(running);
    if (!out.command_error && !out.read_error) out.items = std::move(items);
    co_return out;
}

Task<ScanAnswer> scan_command_each(imap::ImapSession& s, Clock& clock, imap::Command cmd, imap::KindSet wanted,
                                   std::function<void(imap::Response&)> on_item) {
    ScanAnswer out;
    std::optional<imap::ResponseStream> stream;
    {
        auto starting = start_scan_command(s, cmd, wanted, stream, out.command_error);
        auto in_time = with_timeout(clock, kScanStepLimit, std::move(starting));
        if (!co_await std::move(in_time)) {
            s.mark_broken();  // the command may have gone out whole
            out.command_error = scan_step_cut();
            co_return out;
        }
    }
    if (out.command_error) co_return out;
    SteadyTime last = clock.steady_now();
    auto reading = read_scan_answer(s, *stream, clock, last, on_item, out);
    auto in_time = scan_answer_in_time(clock, last, std::move(reading));
    if (!co_await std::move(in_time)) {
        s.mark_broken();  // the rest of the answer may still come
        out.command_error = scan_step_cut();
        out.read_error.reset();
    }
    co_return out;
}

imap::Command scan_fetch_command(std::string_view set, std::string_view items) {
    imap::Command cmd("UID FETCH");
    // A set that does not read leaves the command without one, which the session refuses.
    if (auto parsed = imap::SequenceSet::parse(set)) cmd.sequence(*parsed);
    if (auto parsed = imap::FetchItems::parse(items)) cmd.fetch_items(*parsed);
    return cmd;
}

std::uint32_t read_scan_marker(storage::Db& db, const std::string& key) {
    auto stored = storage::db_get_setting(db, key);
    if (!stored.ok() || !*stored) return 1;
    std::string_view v = **stored;
    if (v.starts_with('+')) v.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return 1;
    return n;
}

Task<std::uint32_t> read_scan_marker_async(const InboxScanEnv& env, std::string key) {
    auto reading = on_scan_store(env, [key = std::move(key)](storage::Db& db) -> Result<std::uint32_t> {
        return read_scan_marker(db, key);
    });
    auto marker = co_await std::move(reading);
    co_return marker.ok() ? *marker : 1;
}

Task<void> write_scan_marker_async(const InboxScanEnv& env, std::string key, std::uint32_t highest) {
    auto writing = on_scan_store(env, [key = std::move(key), highest](storage::Db& db) {
        return storage::db_set_setting(db, key, std::to_string(std::uint64_t{highest} + 1));
    });
    (void)co_await std::move(writing);
}

const std::string* fetched_body(const imap::FetchData& item) {
    if (const std::string* body = imap::section_data(item, "")) return body;
    if (item.rfc822) return &*item.rfc822;
    return nullptr;
}

}  // namespace velta::mail
