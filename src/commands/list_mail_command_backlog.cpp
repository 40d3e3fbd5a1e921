/*
 * Stores an account's command backlog as two JSON settings and reads it back, tolerating damaged
 * text. One value holds the held and set-aside entries, the other the UIDVALIDITY and how far the
 * rounds got; load_list_command_backlog merges them, and store_list_command_round writes both
 * together with the mark. An entry that cannot be read travels on as raw JSON, from `unreadable`
 * into the stored "aside" array and from there into `aside` at the next load.
 */
#include "commands/list_mail_command_backlog.h"

#include <algorithm>
#include <limits>

#include "core/log.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/db/deferred_transaction.h"
#include "storage/db/settings.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::lists::mail_commands";

// An absent text is written as null, which text_of reads back as absent, so the distinction from
// an empty string survives storage.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v)
        w.string(*v);
    else
        w.null_();
}

// Stored values are found under this exact prefix; changing it would leave the progress of
// existing accounts behind.
std::string reached_key(std::string_view account_id) { return "listes_cmd_atteint:" + std::string(account_id); }

// For example {"uidvalidity":7,"reached":120}, with null for a UIDVALIDITY that is not known.
std::string reached_text(const ListCommandBacklog& b) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("uidvalidity");
    if (b.uidvalidity)
        w.uint(*b.uidvalidity);
    else
        w.null_();
    w.key("reached");
    w.uint(b.reached);
    w.end_object();
    return out;
}

std::string backlog_text(const ListCommandBacklog& b) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("held");
    w.begin_array();
    for (const auto& h : b.held) {
        w.begin_object();
        w.key("uid");
        w.uint(h.mail.uid);
        w.key("tries");
        w.uint(h.tries);
        optional_text(w, "subject", h.mail.subject);
        optional_text(w, "fromAddr", h.mail.from_addr);
        optional_text(w, "fromName", h.mail.from_name);
        optional_text(w, "messageId", h.mail.message_id);
        w.end_object();
    }
    w.end_array();
    w.key("aside");
    w.begin_array();
    // Both lists end up in one array, so an entry that was newly unreadable is an ordinary
    // set-aside one after this write and is not reported again.
    for (const auto* list : {&b.aside, &b.unreadable})
        for (const auto& v : *list) w.raw(json::to_text(v));
    w.end_array();
    w.end_object();
    return out;
}

std::optional<std::uint64_t> whole(const json::Value* v) {
    if (!v || !v->if_uint()) return std::nullopt;
    return *v->if_uint();
}

std::optional<std::uint32_t> uid_of(const json::Value* v) {
    auto n = whole(v);
    // The range is checked before the cast: 4294967296 would otherwise wrap to UID 0. Try counts
    // and the reached UID go through the same check.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::string> text_of(const json::Value& o, std::string_view key) {
    const json::Value* v = o.find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

// A value that does not parse is one unreadable entry, kept whole: the
// next stored round sets it aside instead of writing over the mails it held.
ListCommandBacklog unparsed_backlog(std::string_view account_id, std::string_view text) {
    log::warn(kLog, "attente des commandes par mail de {} illisible, mise de côté", account_id);
    ListCommandBacklog b;
    json::Object entry;
    entry.insert_or_assign("backlog", json::Value(std::string(text)));
    b.unreadable.push_back(json::Value(std::move(entry)));
    return b;
}

void read_reached(const json::Value& o, ListCommandBacklog& b) {
    b.uidvalidity = whole(o.find("uidvalidity"));
    // Without a readable value, 0 is used: no UID lies below it, so no mail is mistaken for one
    // already handled.
    b.reached = uid_of(o.find("reached")).value_or(0);
}

ListCommandBacklog read_backlog(std::string_view account_id, std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok() || !parsed->is_object()) return unparsed_backlog(account_id, text);
    const json::Value* held = parsed->find("held");
    if (!held || !held->is_array()) return unparsed_backlog(account_id, text);
    ListCommandBacklog b;
    // Where it was kept before it had a value of its own.
    read_reached(*parsed, b);
    for (const auto& item : held->as_array()) {
        auto uid = uid_of(item.find("uid"));
        auto tries = uid_of(item.find("tries"));
        // The UID and the try count are required, the texts are not: {"uid":12} is kept as
        // unreadable, while {"uid":12,"tries":1} is a held mail without subject or sender.
        if (!uid || !tries) {
            b.unreadable.push_back(item);
            continue;
        }
        HeldListCommand h;
        h.mail.uid = *uid;
        // The folder is not stored, since held mails come from the INBOX only.
        h.mail.folder = "INBOX";
        h.mail.subject = text_of(item, "subject");
        h.mail.from_addr = text_of(item, "fromAddr");
        h.mail.from_name = text_of(item, "fromName");
        h.mail.message_id = text_of(item, "messageId");
        h.tries = *tries;
        b.held.push_back(std::move(h));
    }
    if (const json::Value* aside = parsed->find("aside"); aside && aside->is_array()) b.aside = aside->as_array();
    // Restores the ascending order the struct promises, whatever order the stored text had.
    std::sort(b.held.begin(), b.held.end(), [](const auto& x, const auto& y) { return x.mail.uid < y.mail.uid; });
    return b;
}

}  // namespace

std::string list_commands_backlog_key(std::string_view account_id) {
    return "listes_cmd_attente:" + std::string(account_id);
}

Result<ListCommandBacklog> load_list_command_backlog(storage::Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto text, storage::db_get_setting(db, list_commands_backlog_key(account_id)));
    // Empty text is how a cleared backlog is stored. The progress value is not consulted then, so
    // `reached` starts at 0.
    if (!text || text->empty()) return ListCommandBacklog{};
    VELTA_ASSIGN_OR_RETURN(auto reached, storage::db_get_setting(db, reached_key(account_id)));
    ListCommandBacklog b = read_backlog(account_id, *text);
    // Applied after the held list was read, so this value replaces both fields an older text may
    // have carried. If it does not parse, those older fields stay.
    if (reached && !reached->empty()) {
        auto parsed = json::parse(*reached);
        if (parsed.ok() && parsed->is_object())
            read_reached(*parsed, b);
        else
            log::warn(kLog, "point atteint des commandes par mail de {} illisible", account_id);
    }
    return b;
}

Result<> store_list_command_round(storage::Db& db, std::string_view account_id, const ListCommandBacklog& backlog,
                                  const mail::ListCommandMark& mark) {
    // The lowest held UID is searched for rather than taken from the front, so the mark does not
    // depend on the caller's sorting. Set-aside entries have no usable UID and do not count.
    std::optional<std::uint32_t> first_held;
    for (const auto& h : backlog.held)
        if (!first_held || h.mail.uid < *first_held) first_held = h.mail.uid;
    // The three writes succeed or fail together. If the mark alone were saved, it could move past
    // a held mail that no stored backlog remembers.
    return db.with_connection([&](storage::Connection& c) -> Result<> {
        return storage::with_deferred_transaction(c, [&]() -> Result<> {
            const bool none = backlog.empty();
            VELTA_TRY(storage::db_set_setting(c, list_commands_backlog_key(account_id),
                                              none ? std::string() : backlog_text(backlog)));
            VELTA_TRY(storage::db_set_setting(c, reached_key(account_id), none ? std::string() : reached_text(backlog)));
            return mail::store_list_command_mark(c, account_id, mark, first_held);
        });
    });
}

}  // namespace velta::commands
