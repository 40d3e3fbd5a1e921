/*
 * Maintains the list of blocked addresses and domains and moves their mail out of INBOX. Entries
 * have one normal form, "local@domain" or "@domain", made when they are read from or added to the
 * "prefs" setting; the matcher relies on it and compares text directly. The sweep ties the parts
 * together: it looks up the spam folder in the local cache, fetches headers for the highest UIDs,
 * matches the senders, moves the hits on the server and then drops their cached rows.
 */
#include "mail/sorting/blocked_senders.h"

#include <algorithm>
#include <variant>

#include "core/log.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/move_message.h"
#include "mail/imap/summary_fetch.h"
#include "text/unicode_text.h"
#include "storage/blocking_job.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/settings.h"
#include "json/parse.h"
#include "json/writer.h"

namespace velta::search {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::email";

// Requires a dot that is neither first nor last, so "localhost" and ".com" are refused. Only ASCII
// is accepted; an international domain has to come in its xn-- form.
bool valid_domain(std::string_view d) {
    if (d.empty() || d.find('.') == std::string_view::npos || d.front() == '.' || d.back() == '.') return false;
    for (char c : d) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

// Accepts visible ASCII except the double quote, '@' and backslash, so "bob smith" fails on its
// space.
bool valid_local(std::string_view l) {
    for (char c : l) {
        if (c < '!' || c > '~' || c == '"' || c == '@' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> normalize_blocked_entry(std::string_view text) {
    std::string_view t = mail::trim_unicode_space(text);
    while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.remove_suffix(1);
    const std::string lower = mail::unicode_lower(t);
    const auto at = lower.rfind('@');
    const std::string local = at == std::string::npos ? std::string() : lower.substr(0, at);
    const std::string domain = at == std::string::npos ? lower : lower.substr(at + 1);
    if (!valid_domain(domain)) return std::nullopt;
    if (!local.empty() && !valid_local(local)) return std::nullopt;
    return local + "@" + domain;
}

// A missing or mistyped list counts as empty, and elements that are not strings or do not
// normalize are left out, so one bad element does not lose the others.
std::vector<std::string> blocked_senders_from_prefs(const json::Value& prefs) {
    std::vector<std::string> out;
    const json::Value* list = prefs.is_object() ? prefs.find("blockedSenders") : nullptr;
    if (!list || !list->is_array()) return out;
    for (const auto& v : list->as_array())
        if (v.is_string())
            if (auto e = normalize_blocked_entry(v.as_string())) out.push_back(std::move(*e));
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The merge happens inside the callback of db_update_settings(), so it starts from the stored
// value handed to it. Texts that do not normalize are dropped without an error; the result is the
// whole merged list.
Result<std::vector<std::string>> add_blocked_senders(storage::Db& db, const std::vector<std::string>& texts) {
    std::vector<std::string> list;
    auto add = [&](const std::vector<std::optional<std::string>>& stored) -> Result<storage::SettingPairs> {
        json::Object prefs;
        if (stored[0]) {
            if (auto parsed = json::parse(*stored[0]); parsed.ok() && parsed->is_object())
                prefs = std::move(parsed->as_object());
        }
        // Built from a copy, because `prefs` is still needed below to write the other preferences
        // back along with the new list.
        json::Value current(prefs);
        // Assigned and not appended, so the outer `list` holds just what this run of the callback
        // writes.
        list = blocked_senders_from_prefs(current);
        for (const auto& t : texts)
            if (auto e = normalize_blocked_entry(t)) list.push_back(std::move(*e));
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        json::Array entries;
        entries.reserve(list.size());
        for (const auto& e : list) entries.emplace_back(e);
        prefs.insert_or_assign("blockedSenders", json::Value(std::move(entries)));
        return storage::SettingPairs{{"prefs", json::to_text(json::Value(std::move(prefs)))}};
    };
    VELTA_TRY(storage::db_update_settings(db, {"prefs"}, add));
    return list;
}

// `entries` must already be normalized, as only the sender is lowered here. The sender must be a
// bare address: angle brackets are not removed, and text without '@' never matches.
bool is_sender_blocked(const std::vector<std::string>& entries, std::string_view sender) {
    const std::string s = mail::unicode_lower(mail::trim_unicode_space(sender));
    const auto at = s.rfind('@');
    if (at == std::string::npos) return false;
    const std::string_view domain = std::string_view(s).substr(at + 1);
    for (const auto& e : entries) {
        if (!e.empty() && e.front() == '@') {
            const std::string_view d = std::string_view(e).substr(1);
            if (domain == d) return true;
            // Subdomains match only at a dot. For "@example.com", the sender domain
            // "mail.example.com" has a '.' at index 16 - 11 - 1 = 4 and is blocked;
            // "badexample.com" has 'd' at index 2 and is not.
            if (domain.size() > d.size() && domain.substr(domain.size() - d.size()) == d &&
                domain[domain.size() - d.size() - 1] == '.')
                return true;
        } else if (e == s) {
            return true;
        }
    }
    return false;
}

// Consults only the cached folder list; when that is unreadable or absent there is no target, and
// the sweep does nothing.
std::optional<std::string> find_spam_folder(storage::Db& db, std::string_view account_id) {
    auto folders = storage::db_get_cached_folders(db, account_id);
    if (!folders.ok() || !*folders) return std::nullopt;
    for (const auto& f : **folders)
        if (f.role == FolderRole::Spam) return f.name;
    return std::nullopt;
}

// The UIDs must belong to the mailbox selected on `s`. The result holds only those whose move
// succeeded, so the caller can tell which cached rows are out of date.
Task<std::vector<std::uint32_t>> move_blocked_message(imap::ImapSession& s, std::vector<std::uint32_t> uids,
                                                      std::string target) {
    bool use_move = false;
    auto pending_1 = imap::imap_capability(s);
    auto caps = co_await std::move(pending_1);
    if (auto* list = std::get_if<std::vector<std::string>>(&caps)) {
        // If the capabilities could not be read, this stays false and the move is asked for
        // without the MOVE command.
        for (const auto& c : *list) use_move = use_move || c == "MOVE";
        s.note_capabilities(*list);
    }
    std::vector<std::uint32_t> moved;
    for (std::uint32_t uid : uids) {
        auto pending_2 = imap::imap_move_message(s, uid, target, use_move);
        auto r = co_await std::move(pending_2);
        if (!r) {
            log::warn(kLog, "expéditeur bloqué : déplacement de l'UID {} impossible : {}", uid, r.error().text());
            // One refused message does not stop the rest; it is just missing from the result.
            continue;
        }
        moved.push_back(uid);
    }
    co_return moved;
}

// Returns the number of messages moved; zero also covers a missing spam folder and a failed search
// or fetch. `s` and `account` are used after suspension points and must outlive the task.
Task<std::size_t> sweep_blocked_senders(imap::ImapSession& s, std::shared_ptr<storage::Db> db,
                                        BlockingExecutor blocking, const Account& account,
                                        std::vector<std::string> entries, std::optional<CancelToken> stop) {
    if (entries.empty()) co_return 0;
    auto spam_job = [db, id = account.id]() -> Result<std::optional<std::string>> { return find_spam_folder(*db, id); };
    auto finding = storage::run_blocking_job(blocking, std::move(spam_job));
    auto spam = co_await std::move(finding);
    if (!spam.ok() || !*spam) co_return 0;

    // UID SEARCH works on the selected mailbox and its results are treated as INBOX UIDs below, so
    // INBOX must already be selected.
    imap::Command search("UID SEARCH");
    search.keyword("ALL");
    auto pending_3 = imap::imap_uid_search(s, search);
    auto found = co_await std::move(pending_3);
    if (!found) {
        log::warn(kLog, "expéditeurs bloqués : recherche impossible : {}", found.error().text());
        co_return 0;
    }
    std::vector<std::uint32_t> uids = std::move(*found);
    // UIDs grow as messages arrive, so sorting downwards before the cut keeps the newest. With a
    // window of 3, the UIDs 5, 9, 7, 2 would become 9, 7, 5.
    std::sort(uids.begin(), uids.end(), std::greater<>());
    if (uids.size() > kSweepWindow) uids.resize(kSweepWindow);
    if (uids.empty()) co_return 0;

    // The header fields come along so the sweep sees the sender as the page fetch does.
    const std::string inbox = "INBOX";
    auto pending_4 = imap::imap_fetch_headers(s, inbox, uids);
    auto fetched = co_await std::move(pending_4);
    if (!fetched) {
        log::warn(kLog, "expéditeurs bloqués : enveloppes illisibles : {}", fetched.error().text());
        co_return 0;
    }
    std::vector<std::uint32_t> blocked;
    for (const auto& summary : *fetched) {
        // Zero is not a valid UID in IMAP, and without a sender there is nothing to match.
        if (summary.uid == 0 || !summary.from_addr) continue;
        if (is_sender_blocked(entries, *summary.from_addr)) blocked.push_back(summary.uid);
    }
    if (blocked.empty()) co_return 0;
    auto moving = move_blocked_message(s, std::move(blocked), **spam);
    std::vector<std::uint32_t> moved = co_await std::move(moving);
    // Runs after the moves and only for the UIDs that were moved, so a message the server kept
    // also keeps its cached row. `moved` is copied because its size is still needed for the
    // result.
    auto drop = [db, id = account.id, moved, stop]() -> Result<Unit> {
        // Cancellation is checked once, before the cache is touched; moves already made on the
        // server stand and are still counted.
        if (stop && stop->is_cancelled()) return Unit{};
        for (std::uint32_t uid : moved) (void)storage::db_delete_cached_email(*db, id, "INBOX", uid);
        return Unit{};
    };
    auto dropping = storage::run_blocking_job(blocking, std::move(drop));
    (void)co_await std::move(dropping);
    co_return moved.size();
}

}  // namespace velta::search
