#include "mail/receipts/scan_fetch.h"

#include <charconv>

#include "mail/imap/collect.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/imap_error.h"
#include "storage/db/settings.h"

namespace velta::mail {

Task<ScanAnswer> scan_command(imap::ImapSession& s, imap::Command cmd, imap::KindSet wanted) {
    ScanAnswer out;
    auto starting = s.start(cmd, wanted);
    auto started = co_await std::move(starting);
    if (auto* e = std::get_if<imap::ImapError>(&started)) {
        out.command_error = imap::to_app_error(*e);
        co_return out;
    }
    auto collecting = imap::imap_collect(std::move(std::get<imap::ResponseStream>(started)));
    auto items = co_await std::move(collecting);
    if (items.ok()) {
        out.items = std::move(items).value();
    } else if (items.error().kind() == AppError::Kind::Session &&
               items.error().reason() == SessionReason::CommandRefused) {
        out.command_error = items.error();
    } else {
        out.read_error = items.error();
    }
    co_return out;
}

Task<ScanAnswer> scan_command_each(imap::ImapSession& s, imap::Command cmd, imap::KindSet wanted,
                                   std::function<void(imap::Response&)> on_item) {
    ScanAnswer out;
    auto starting = s.start(cmd, wanted);
    auto started = co_await std::move(starting);
    if (auto* e = std::get_if<imap::ImapError>(&started)) {
        out.command_error = imap::to_app_error(*e);
        co_return out;
    }
    auto& stream = std::get<imap::ResponseStream>(started);
    for (;;) {
        auto reading = stream.next();
        imap::StreamEvent ev = co_await std::move(reading);
        if (ev.type == imap::StreamEvent::Type::Item) {
            on_item(ev.item);
            continue;
        }
        if (ev.type == imap::StreamEvent::Type::Error) {
            out.read_error = imap::unreadable_reply_error();
        } else if (ev.end.status != imap::Status::Ok &&
                   !(ev.end.status == imap::Status::No && ev.end.code && ev.end.code->name == "EXPUNGEISSUED")) {
            out.command_error = imap::imap_error_to_app_error(imap::ImapError::refused(ev.end));
        }
        co_return out;
    }
}

imap::Command scan_fetch_command(std::string_view set, std::string_view items) {
    imap::Command cmd("UID FETCH");
    cmd.keyword(set);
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

const std::string* fetched_body(const imap::FetchData& item) {
    if (const std::string* body = imap::section_data(item, "")) return body;
    if (item.rfc822) return &*item.rfc822;
    return nullptr;
}

}  // namespace velta::mail
