/*
 * Runs mailbox-level IMAP commands on a session the caller supplies; nothing here connects or logs
 * out. A command is built or passed in and awaited, then an ImapError or a refused status ends it,
 * or the wanted data is picked from the reply. SELECT and EXAMINE share one reader for the opening
 * data, and the status-only commands go through imap_simple.
 */
#include "mail/imap/mailbox_commands.h"

#include "mail/imap/collect.h"

namespace velta::imap {

namespace {

// Fields the server does not report keep their defaults, so exists stays 0 and the optionals stay
// empty. A repeated item overwrites the earlier one.
Task<Result<MailboxData>> open_mailbox(ImapSession& s, const char* verb, const MailboxName& mailbox) {
    Command cmd(verb);
    cmd.mailbox(mailbox);
    auto reply = co_await s.run(cmd, Kind::Exists | Kind::Recent | Kind::Flags | Kind::Condition);
    if (auto* e = std::get_if<ImapError>(&reply)) co_return to_app_error(*e);
    auto& r = std::get<Reply>(reply);
    if (!r.ok()) co_return to_app_error(ImapError::refused(r.status));
    MailboxData d;
    for (const auto& item : r.items) {
        switch (item.kind) {
            case Kind::Exists: d.exists = item.number; break;
            case Kind::Recent: d.recent = item.number; break;
            case Kind::Flags: d.flags = item.words; break;
            // Some opening values come as codes on status lines: "* OK [UIDNEXT 4392]" gives
            // uidnext 4392. A line without a code carries nothing to keep.
            case Kind::Condition: {
                if (!item.status.code) break;
                const auto& c = *item.status.code;
                if (c.name == "UIDNEXT") d.uidnext = c.number;
                if (c.name == "UIDVALIDITY") d.uidvalidity = c.number;
                if (c.name == "UNSEEN" && c.number) d.first_unseen = static_cast<std::uint32_t>(*c.number);
                if (c.name == "PERMANENTFLAGS") d.permanent_flags = c.list;
                break;
            }
            default: break;
        }
    }
    // Taken from the command's own final status, not from the items collected above.
    d.read_only = r.status.code && r.status.code->name == "READ-ONLY";
    co_return d;
}

}  // namespace

Task<Result<MailboxData>> imap_select(ImapSession& s, const MailboxName& mailbox) {
    co_return co_await open_mailbox(s, "SELECT", mailbox);
}
Task<Result<MailboxData>> imap_examine(ImapSession& s, const MailboxName& mailbox) {
    co_return co_await open_mailbox(s, "EXAMINE", mailbox);
}

Task<std::variant<std::vector<std::string>, ImapError>> imap_capability(ImapSession& s) {
    const Command c_capability("CAPABILITY");
    auto reply = co_await s.run(c_capability, KindSet(Kind::Capability));
    // Handed back as an ImapError, not converted to an AppError as in the other commands.
    if (auto* e = std::get_if<ImapError>(&reply)) co_return std::move(*e);
    auto& r = std::get<Reply>(reply);
    if (!r.ok()) co_return ImapError::refused(r.status);
    std::vector<std::string> caps;
    // Each CAPABILITY item replaces the list, so the last one wins; with none the list stays
    // empty.
    for (auto& item : r.items) caps = item.words;
    co_return caps;
}

Task<Result<StatusReply>> imap_simple(ImapSession& s, const Command& cmd) {
    auto reply = co_await s.run(cmd, {});
    if (auto* e = std::get_if<ImapError>(&reply)) co_return to_app_error(*e);
    auto& r = std::get<Reply>(reply);
    // Refusals take a different converter here than in open_mailbox and imap_append, so NOOP,
    // CREATE and SUBSCRIBE report them differently from SELECT and APPEND.
    if (!r.ok()) co_return imap_error_to_app_error(ImapError::refused(r.status));
    co_return std::move(r.status);
}

Task<Result<Unit>> imap_noop(ImapSession& s) {
    const Command c_noop("NOOP");
    auto r = co_await imap_simple(s, c_noop);
    if (!r) co_return std::move(r).error();
    co_return Unit{};
}

Task<Result<Unit>> imap_create(ImapSession& s, const MailboxName& mailbox, std::optional<std::string> special_use) {
    Command cmd("CREATE");
    cmd.mailbox(mailbox);
    if (special_use) {
        static constexpr std::string_view uses[] = {"\\Sent", "\\Drafts", "\\Trash", "\\Junk", "\\Archive", "\\All", "\\Flagged"};
        bool known = false;
        // The value is spliced into the command text, so only an exact, case-sensitive match gets
        // through: "\Sent" becomes (USE (\Sent)), while "\sent" ends in a validation error before
        // anything is sent.
        for (auto u : uses) known = known || *special_use == u;
        if (!known) co_return to_app_error(ImapError::validate("unknown special use"));
        cmd.keyword("(USE (" + *special_use + "))");
    }
    auto r = co_await imap_simple(s, cmd);
    if (!r) co_return std::move(r).error();
    co_return Unit{};
}

Task<Result<Unit>> imap_subscribe(ImapSession& s, const MailboxName& mailbox) {
    Command cmd("SUBSCRIBE");
    cmd.mailbox(mailbox);
    auto r = co_await imap_simple(s, cmd);
    if (!r) co_return std::move(r).error();
    co_return Unit{};
}

Task<Result<std::vector<std::uint32_t>>> imap_uid_search(ImapSession& s, const Command& search) {
    auto items = co_await imap_command_collect(s, search, KindSet(Kind::Search));
    if (!items) co_return std::move(items).error();
    std::vector<std::uint32_t> uids;
    // A server may split its answer over several SEARCH replies, so they are joined in arrival
    // order, neither sorted nor stripped of duplicates.
    for (auto& r : *items) uids.insert(uids.end(), r.numbers.begin(), r.numbers.end());
    co_return uids;
}

Task<Result<std::optional<std::uint32_t>>> imap_append(ImapSession& s, const MailboxName& mailbox,
                                                       const std::optional<FlagList>& flags,
                                                       std::string message) {
    Command cmd("APPEND");
    cmd.mailbox(mailbox);
    if (flags) cmd.flags(*flags);
    cmd.literal(std::move(message));
    auto reply = co_await s.run(cmd, {});
    if (auto* e = std::get_if<ImapError>(&reply)) co_return to_app_error(*e);
    auto& r = std::get<Reply>(reply);
    if (!r.ok()) co_return to_app_error(ImapError::refused(r.status));
    std::optional<std::uint32_t> uid;
    if (r.status.code && r.status.code->name == "APPENDUID") {
        auto set = SequenceSet::parse(r.status.code->uids);
        // One message was appended, so only a single number is taken as its UID; a range such as
        // "5:6" or a list leaves it empty. The append still counts as successful.
        if (set && r.status.code->uids.find_first_of(":,") == std::string::npos)
            uid = static_cast<std::uint32_t>(std::stoul(r.status.code->uids));
    }
    co_return uid;
}

// UID EXPUNGE removes only those listed messages that already carry \Deleted, so the flag has to
// be set first. The replies are read and dropped.
Task<Result<Unit>> imap_uid_expunge(ImapSession& s, const SequenceSet& uids) {
    Command cmd("UID EXPUNGE");
    cmd.sequence(uids);
    auto items = co_await imap_command_collect(s, cmd, KindSet(Kind::Expunge));
    if (!items) co_return std::move(items).error();
    co_return Unit{};
}

}  // namespace velta::imap
