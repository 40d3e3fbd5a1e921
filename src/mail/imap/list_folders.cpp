/*
 * Lists an account's folders with roles, labels and message counts, in pane order. One LIST is
 * sent; with LIST-STATUS the counts come inside its answer, otherwise a batch of STATUS commands
 * follows. Both ways join counts to folders by the mailbox name as the server wrote it, and a
 * folder without an answer keeps its default counts. The listing is capped before any STATUS goes
 * out, which bounds that batch too. One entry point works on a session the caller holds, the other
 * connects, lists and logs out.
 */
#include "mail/imap/list_folders.h"

#include <map>

#include <fmt/format.h>

#include "core/ui_language.h"

#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/folder_roles.h"
#include "mail/imap/logout.h"

namespace velta::imap {

namespace {

bool is_nonexistent(const std::string& attr) {
    // Leading backslashes are skipped and ASCII case is ignored, so "\NonExistent" and
    // "nonexistent" both match.
    std::size_t i = 0;
    while (i < attr.size() && attr[i] == '\\') ++i;
    std::string rest = attr.substr(i);
    for (char& c : rest)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return rest == "nonexistent";
}

// Caps instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would give
// 705032704.
std::uint32_t clamp32(std::uint64_t v) { return v > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(v); }

// Sends every STATUS before reading the first answer, then reads until
// each has its tagged reply; answers are matched by mailbox name. A refused
// STATUS leaves its folder at 0 and 0.
Task<Result<Unit>> status_counts(ImapSession& s, std::vector<ListedFolder>& folders) {
    // Counts the tagged replies still owed. Skipped folders must not raise it, or the loop below
    // would wait for an answer that never comes.
    std::size_t outstanding = 0;
    std::map<std::string, MailboxStatus> got;
    for (auto& lf : folders) {
        if (!lf.folder.selectable) continue;
        Command cmd("STATUS");
        cmd.mailbox(MailboxName::wire(lf.folder.name)).keyword("(MESSAGES UNSEEN)");
        if (cmd.error()) continue;  // a name the encoder refuses
        auto sent = co_await s.send_pipelined(cmd);
        if (auto* e = std::get_if<ImapError>(&sent)) co_return to_app_error(*e);
        if (std::get<bool>(sent)) ++outstanding;
    }
    // done() is reached only after the last tagged reply was read, so an early return from the
    // loop leaves the guard in force.
    PipelineGuard guard(s);
    while (outstanding > 0) {
        auto r = co_await s.read_response();
        if (std::holds_alternative<ImapError>(r)) co_return unreadable_reply_error();
        auto& resp = std::get<Response>(r);
        // Any tagged status counts down, a refusal included. Tags are not compared, since only the
        // number of replies matters here.
        if (resp.kind == Kind::Tagged) {
            --outstanding;
        } else if (resp.kind == Kind::Status) {
            got[resp.mailbox_status.mailbox] = std::move(resp.mailbox_status);
        }
    }
    guard.done();
    for (auto& lf : folders) {
        auto it = got.find(lf.folder.name);
        // A folder whose STATUS was skipped or refused has no entry and is left as it was.
        if (!lf.folder.selectable || it == got.end()) continue;
        auto& items = it->second.items;
        if (auto m = items.find("MESSAGES"); m != items.end()) lf.folder.total = clamp32(m->second);
        if (auto u = items.find("UNSEEN"); u != items.end()) lf.folder.unread = clamp32(u->second);
    }
    co_return Unit{};
}

AppError too_many_folders() {
    return AppError::imap(fmt::format(fmt::runtime(localized("le serveur liste plus de {} dossiers",
                                                             "the server lists more than {} folders",
                                                             "der Server listet mehr als {} Ordner")),
                                      kMaxListedFolders));
}

// The LIST answer, given up past the cap: a hostile server must not make
// us hold, count and store an endless folder list.
Task<Result<std::vector<Response>>> collect_listing(ImapSession& s, const Command& list) {
    // STATUS replies are let through as well, because a LIST that asks for counts gets them mixed
    // in with its own lines.
    auto started = co_await s.start(list, Kind::List | Kind::Status);
    if (auto* e = std::get_if<ImapError>(&started)) co_return to_app_error(*e);
    auto& stream = std::get<ResponseStream>(started);
    std::vector<Response> items;
    std::size_t folders = 0;
    for (;;) {
        StreamEvent ev = co_await stream.next();
        if (ev.type == StreamEvent::Type::Error) {
            // An I/O error keeps its own text and transport mark; other stream errors are reported
            // as an unreadable reply.
            if (ev.error.kind == ImapError::Kind::Io) co_return to_app_error(ev.error);
            co_return unreadable_reply_error();
        }
        if (ev.type == StreamEvent::Type::End) {
            if (ev.end.status == Status::Ok) co_return items;
            co_return imap_error_to_app_error(ImapError::refused(ev.end));
        }
        // A listing of exactly the cap still passes; the next folder stops it. STATUS replies do
        // not count as folders.
        if (ev.item.kind == Kind::List && ++folders > kMaxListedFolders) {
            // The rest of the answer is never read: the session goes.
            s.mark_broken();
            co_return too_many_folders();
        }
        items.push_back(std::move(ev.item));
    }
}

}  // namespace

// One \Noselect or nonexistent attribute is enough to rule a folder out; with no attributes at all
// it is selectable. Folders ruled out here are never asked for their counts.
bool folder_selectable(const ListEntry& e) {
    for (const auto& a : e.attributes) {
        std::string lower = a;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "\\noselect" || is_nonexistent(a)) return false;
    }
    return true;
}

Task<Result<std::vector<Folder>>> imap_list_folders_on(ImapSession& s) {
    // The capability tests below read what the session knows, so CAPABILITY must be run first when
    // nothing is known yet.
    if (!s.capabilities()) {
        const Command c_capability("CAPABILITY");
        auto caps = co_await s.run(c_capability, {});
        if (auto* e = std::get_if<ImapError>(&caps)) co_return to_app_error(*e);
    }
    const bool list_status = s.has_capability("LIST-STATUS");
    Command list("LIST");
    // An empty reference with "*" matches mailboxes at every level of the hierarchy.
    list.quoted("").keyword("*");
    // An extended LIST gives the special-use attributes only when asked.
    if (list_status)
        list.keyword(s.has_capability("SPECIAL-USE") ? "RETURN (SPECIAL-USE STATUS (MESSAGES UNSEEN))"
                                                     : "RETURN (STATUS (MESSAGES UNSEEN))");
    auto listed = co_await collect_listing(s, list);
    if (!listed) co_return std::move(listed).error();

    std::vector<ListedFolder> folders;
    // STATUS lines are gathered by name and joined after the loop, so it does not matter whether
    // one comes before or after its LIST line.
    std::map<std::string, MailboxStatus> statuses;
    for (auto& r : *listed) {
        if (r.kind == Kind::Status) {
            statuses[r.mailbox_status.mailbox] = std::move(r.mailbox_status);
            continue;
        }
        ListedFolder lf;
        lf.folder.name = r.list.name;
        lf.folder.selectable = folder_selectable(r.list);
        // The server's attribute beats the name: "Old trash" marked \Archive becomes Archive, not
        // Trash. The mark then sorts it ahead of folders that merely have an archive-like name.
        if (r.list.has_attribute("\\Archive")) {
            lf.folder.role = FolderRole::Archive;
            lf.archive_mark = true;
        } else {
            lf.folder.role = folder_role_from_name(lf.folder.name);
        }
        lf.folder.display_name = folder_display_name(lf.folder.name, lf.folder.role);
        folders.push_back(std::move(lf));
    }
    if (list_status) {
        for (auto& lf : folders) {
            if (!lf.folder.selectable) continue;
            auto it = statuses.find(lf.folder.name);
            // No separate STATUS is sent for a folder the server left out.
            if (it == statuses.end()) continue;
            if (auto m = it->second.items.find("MESSAGES"); m != it->second.items.end())
                lf.folder.total = clamp32(m->second);
            if (auto u = it->second.items.find("UNSEEN"); u != it->second.items.end())
                lf.folder.unread = clamp32(u->second);
        }
    } else {
        auto counted = co_await status_counts(s, folders);
        // A failed send or an unreadable answer fails the whole listing, although a refused STATUS
        // does not.
        if (!counted) co_return std::move(counted).error();
    }
    co_return sort_folders(std::move(folders));
}

Task<Result<std::vector<Folder>>> imap_list_folders(const tls::ConnectionContext& ctx, const Account& account,
                                                    const LoginSecret& secret) {
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    // `connected` owns the session, so this reference is valid until the coroutine ends.
    auto& session = **connected;
    auto folders = co_await imap_list_folders_on(session);
    if (!folders) co_return std::move(folders).error();
    // Reached only after a successful listing; on an error the session is dropped without a
    // LOGOUT.
    co_await imap_logout(session);
    co_return std::move(*folders);
}

}  // namespace velta::imap
