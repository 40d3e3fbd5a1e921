/*
 * Answers which mailbox an account archives to, at the lowest cost the stored state allows. The
 * resolver reads the cached folder list and the settings, then lists the server's mailboxes, lets
 * a function without I/O pick one or propose names, and as a last step tries to create one. A name
 * found or created is written back, so the next call can stop at the first step. Database work
 * runs in blocking jobs that own copies of their data, while IMAP commands follow one another on
 * the caller's session.
 */
#include "mail/sorting/archive_folder.h"

#include <charconv>

#include <fmt/format.h>

#include "core/log.h"
#include "mail/imap/collect.h"
#include "mail/imap/folder_roles.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/mailbox_commands.h"
#include "storage/blocking_job.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/settings.h"

namespace velta::search {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::imap";

// Folds ASCII only, whatever the locale; bytes above 0x7F pass unchanged, so the rest of a UTF-8
// name must match byte for byte.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// IMAP treats the name INBOX without regard to case, so "Inbox" is the same mailbox.
bool is_inbox(std::string_view name) { return iequals(name, "INBOX"); }

// Longer than the prefix, begins with it (ASCII case ignored), and the
// prefix ends on a character boundary of the name.
bool lies_under(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size()) return false;
    if (!iequals(name.substr(0, prefix.size()), prefix)) return false;
    // The size check above makes this index valid. A byte of the form 10xxxxxx continues a UTF-8
    // character: after "INBOX.", 'S' (0x53) masks to 0x40 and passes, while 0xA9 masks to 0x80 and
    // is refused.
    const auto next = static_cast<unsigned char>(name[prefix.size()]);
    return (next & 0xC0) != 0x80;
}

// Proposes the names for a new archive folder, the likelier one first. INBOX's own delimiter is
// preferred, as the nested name is built under INBOX; otherwise the first non-empty one in the
// list serves.
ArchiveCreate create_candidates(const std::vector<ListedMailbox>& listed) {
    std::optional<std::string> delimiter;
    for (const auto& m : listed)
        if (is_inbox(m.name) && m.delimiter && !m.delimiter->empty()) delimiter = m.delimiter;
    if (!delimiter) {
        for (const auto& m : listed)
            if (m.delimiter && !m.delimiter->empty()) {
                delimiter = m.delimiter;
                break;
            }
    }
    const std::string plain(kArchiveDefaultName);
    // With no delimiter known, a nested name cannot be formed.
    if (!delimiter) return {{plain}};
    const std::string prefix = "INBOX" + *delimiter;
    const std::string nested = prefix + plain;
    bool any_other = false;
    bool all_nested = true;
    for (const auto& m : listed) {
        if (is_inbox(m.name)) continue;
        any_other = true;
        all_nested = all_nested && lies_under(m.name, prefix);
    }
    // With INBOX, "INBOX.Sent" and "INBOX.Trash" listed, "INBOX.Archives" is tried first and
    // "Archives" second. One folder outside, such as "Work", or no folder besides INBOX reverses
    // the order.
    if (any_other && all_nested) return {{nested, plain}};
    return {{plain, nested}};
}

// Builds an IMAP quoted string: a backslash or double quote inside the name gets a backslash
// before it, or it would end the string early or change its meaning.
std::string quote_imap(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}


}  // namespace

// Goes from the surest sign to the weakest: the special-use mark, then Gmail's own folder or a
// telling name, then a proposal to create. INBOX and mailboxes that cannot be selected are passed
// over at each step.
ArchivePick pick_archive_folder(const std::vector<ListedMailbox>& listed, bool gmail) {
    for (const auto& m : listed)
        if (m.selectable && !is_inbox(m.name) && m.special_archive) return ArchiveFound{m.name, true};
    // On Gmail the search ends in this branch, so names are not interpreted and no folder is
    // proposed. All Mail is returned with `record` false: it serves as the target without taking
    // the archive role in the cached list.
    if (gmail) {
        for (const auto& m : listed)
            if (m.selectable && !is_inbox(m.name) && m.special_all) return ArchiveFound{m.name, false};
        return ArchiveNoneOnGmail{};
    }
    const ListedMailbox* best = nullptr;
    for (const auto& m : listed) {
        if (!m.selectable || is_inbox(m.name)) continue;
        if (imap::folder_role_from_name(m.name) != FolderRole::Archive) continue;
        // The shortest name wins, which favours a parent over its children: "Archives" (8 bytes)
        // beats "Archives/Old" (12). On a tie the first listed stays.
        if (!best || m.name.size() < best->name.size()) best = &m;
    }
    if (best) return ArchiveFound{best->name, true};
    return create_candidates(listed);
}

std::string archive_create_command(std::string_view name, bool special_use) {
    std::string out = "CREATE " + quote_imap(name);
    if (special_use) out += " (USE (\\Archive))";
    return out;
}

std::string archive_folder_key(std::string_view account_id) { return fmt::format("archiveFolder:{}", account_id); }
std::string archive_create_failed_key(std::string_view account_id) {
    return fmt::format("archiveCreateFailed:{}", account_id);
}

// A selectable folder with the archive role in the cached list wins over the setting. The setting
// covers names saved with `record` false, which never got that role from here.
std::optional<std::string> load_archive_folder_choice(storage::Db& db, std::string_view account_id) {
    if (auto folders = storage::db_get_cached_folders(db, account_id); folders.ok() && *folders) {
        for (const auto& f : **folders)
            if (f.role == FolderRole::Archive && f.selectable) return f.name;
    }
    if (auto stored = storage::db_get_setting(db, archive_folder_key(account_id)); stored.ok() && *stored) {
        if (!(*stored)->empty()) return **stored;
    }
    return std::nullopt;
}

// The setting is written whatever `record` says; the cached folder list is touched only when it is
// true.
void save_archive_folder_choice(storage::Db& db, std::string_view account_id, const std::string& name, bool record) {
    (void)storage::db_set_setting(db, archive_folder_key(account_id), name);
    if (!record) return;
    std::vector<Folder> folders;
    if (auto stored = storage::db_get_cached_folders(db, account_id); stored.ok() && *stored) folders = **stored;
    bool found = false;
    for (auto& f : folders) {
        if (f.name != name) continue;
        f.role = FolderRole::Archive;
        f.display_name = std::string(kArchiveDefaultName);
        found = true;
    }
    // A folder just created is not in the cached list yet, so it is added there as selectable.
    if (!found) folders.push_back(Folder{name, std::string(kArchiveDefaultName), 0, 0, FolderRole::Archive, true});
    (void)storage::db_set_cached_folders(db, account_id, folders);
}

// `account`, `s` and `clock` are references used after suspension points, so the caller must keep
// them alive until the task ends. The jobs capture `db` and their values by copy because they run
// on the blocking executor.
Task<std::optional<std::string>> resolve_archive_folder(std::shared_ptr<storage::Db> db, BlockingExecutor blocking,
                                                        const Account& account, imap::ImapSession& s, Clock& clock,
                                                        bool force) {
    using Opt = std::optional<std::string>;
    // POP3 has no server folders, so there is nothing to look up.
    if (account.protocol == IncomingProtocol::Pop3) co_return std::nullopt;
    const std::string id = account.id;
    auto load = [db, id]() -> Result<Opt> { return load_archive_folder_choice(*db, id); };
    auto loading = storage::run_blocking_job(blocking, std::move(load));
    auto known = co_await std::move(loading);
    if (known.ok() && *known) co_return *known;

    // An empty reference with "*" matches mailboxes at every level of the hierarchy.
    imap::Command list("LIST");
    list.quoted("").keyword("*");
    auto pending_1 = imap::imap_command_collect(s, list, imap::KindSet(imap::Kind::List));
    auto listed = co_await std::move(pending_1);
    if (!listed) {
        log::warn(kLog, "archives : liste des dossiers de {} illisible : {}", account.email, listed.error().text());
        co_return std::nullopt;
    }
    std::vector<ListedMailbox> mailboxes;
    for (const auto& r : *listed) {
        if (r.kind != imap::Kind::List) continue;
        ListedMailbox m;
        m.name = r.list.name;
        if (r.list.delimiter) m.delimiter = std::string(1, *r.list.delimiter);
        m.special_archive = r.list.has_attribute("\\Archive");
        m.special_all = r.list.has_attribute("\\All");
        m.selectable = imap::folder_selectable(r.list);
        mailboxes.push_back(std::move(m));
    }
    // Stays empty when the capability answer holds no list; both features tested below then count
    // as not offered.
    std::vector<std::string> caps;
    auto pending_2 = imap::imap_capability(s);
    auto asked = co_await std::move(pending_2);
    if (auto* got = std::get_if<std::vector<std::string>>(&asked)) caps = std::move(*got);
    auto offered = [&](std::string_view atom) {
        for (const auto& c : caps)
            if (iequals(c, atom)) return true;
        return false;
    };
    const ArchivePick pick = pick_archive_folder(mailboxes, offered("X-GM-EXT-1"));
    if (const auto* found = std::get_if<ArchiveFound>(&pick)) {
        auto save = [db, id, name = found->name, record = found->record]() -> Result<Unit> {
            save_archive_folder_choice(*db, id, name, record);
            return Unit{};
        };
        auto saving = storage::run_blocking_job(blocking, std::move(save));
        (void)co_await std::move(saving);
        co_return found->name;
    }
    if (std::holds_alternative<ArchiveNoneOnGmail>(pick)) co_return std::nullopt;

    const std::int64_t now = clock.unix_seconds();
    // `force` skips only the reading of the marker; a round that fails still writes it.
    if (!force) {
        auto marker = [db, id]() -> Result<Opt> {
            auto v = storage::db_get_setting(*db, archive_create_failed_key(id));
            if (!v.ok()) return Opt{};
            return *v;
        };
        auto reading = storage::run_blocking_job(blocking, std::move(marker));
        auto stored = co_await std::move(reading);
        if (stored.ok() && *stored) {
            std::int64_t at = 0;
            const std::string& text = **stored;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), at);
            // The whole text must be a number, otherwise the marker is ignored. With a marker of
            // 1000000, a call at 1080000 gives up (80000 < 86400), and one at 1086400 tries again.
            if (ec == std::errc() && end == text.data() + text.size() && now - at < kArchiveCreatePause)
                co_return std::nullopt;
        }
    }
    const bool special = offered("CREATE-SPECIAL-USE");
    for (const auto& name : std::get<ArchiveCreate>(pick).names) {
        const auto mailbox = imap::MailboxName::wire(name);
        const Opt use = special ? Opt("\\Archive") : Opt();
        const Opt plain;
        auto creating = imap::imap_create(s, mailbox, use);
        auto created = co_await std::move(creating);
        // A server may offer special use and still refuse this request, so the same name gets a
        // plain CREATE before the next candidate is tried.
        if (!created && special) {
            auto again = imap::imap_create(s, mailbox, plain);
            created = co_await std::move(again);
        }
        if (!created) {
            log::warn(kLog, "archives : création de « {} » refusée pour {} : {}", name, account.email,
                      created.error().text());
            continue;
        }
        // Clients that show only subscribed folders need this. A failure is ignored, as the folder
        // itself exists.
        auto pending_3 = imap::imap_subscribe(s, mailbox);
        (void)co_await std::move(pending_3);
        auto save = [db, id, name]() -> Result<Unit> {
            save_archive_folder_choice(*db, id, name, true);
            return Unit{};
        };
        auto saving = storage::run_blocking_job(blocking, std::move(save));
        (void)co_await std::move(saving);
        log::info(kLog, "archives : « {} » créé pour {}", name, account.email);
        co_return name;
    }
    // Reached only when each candidate was refused. A failed LIST returns earlier and leaves no
    // marker, so the next call may try again at once.
    auto mark = [db, id, now]() -> Result<Unit> {
        (void)storage::db_set_setting(*db, archive_create_failed_key(id), std::to_string(now));
        return Unit{};
    };
    auto marking = storage::run_blocking_job(blocking, std::move(mark));
    (void)co_await std::move(marking);
    co_return std::nullopt;
}

}  // namespace velta::search
