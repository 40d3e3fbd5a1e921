/*
 * Moves one message to another mailbox over an open session, either with a single UID MOVE or by
 * copying it, marking the source \Deleted and, where the server allows, expunging just that UID.
 * imap_move_with_capabilities asks the server which way is open and hands the choice to
 * imap_move_message. In the copy sequence a failed command stops the ones after it.
 */
#include "mail/imap/move_message.h"

#include "mail/imap/collect.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::imap {

// The source is marked only once the copy has come back OK, so a refused copy leaves it as it was.
// A failure after that point leaves the message in both mailboxes, and calling again makes a
// second copy.
Task<Result<Unit>> imap_move_message(ImapSession& s, std::uint32_t uid, const std::string& target,
                                     bool use_move) {
    const auto set = SequenceSet::of(uid);
    const auto to = MailboxName::wire(target);
    if (use_move) {
        Command move("UID MOVE");
        move.sequence(set).mailbox(to);
        auto r = co_await s.run(move, {});
        if (auto* e = std::get_if<ImapError>(&r)) co_return to_app_error(*e);
        if (!std::get<Reply>(r).ok()) co_return to_app_error(ImapError::refused(std::get<Reply>(r).status));
        co_return Unit{};
    }
    const bool uidplus = s.has_capability("UIDPLUS");
    Command copy("UID COPY");
    copy.sequence(set).mailbox(to);
    auto copied = co_await s.run(copy, {});
    if (auto* e = std::get_if<ImapError>(&copied)) co_return to_app_error(*e);
    if (!std::get<Reply>(copied).ok())
        co_return to_app_error(ImapError::refused(std::get<Reply>(copied).status));
    Command store("UID STORE");
    store.sequence(set).keyword("+FLAGS").flags(*FlagList::parse("\\Deleted"));
    auto stored = co_await imap_command_collect(s, store, KindSet(Kind::Fetch));
    if (!stored) co_return std::move(stored).error();
    // Without UIDPLUS the message stays marked \Deleted: an EXPUNGE would
    // also remove every other message marked so.
    if (uidplus) {
        auto expunged = co_await imap_uid_expunge(s, set);
        if (!expunged) co_return std::move(expunged).error();
    }
    co_return Unit{};
}

// A failed CAPABILITY is not returned as an error: use_move stays false and the copy sequence is
// tried.
Task<Result<Unit>> imap_move_with_capabilities(ImapSession& s, std::uint32_t uid, const std::string& target) {
    auto caps = co_await imap_capability(s);
    bool use_move = false;
    if (auto* list = std::get_if<std::vector<std::string>>(&caps)) {
        for (const auto& c : *list) use_move = use_move || c == "MOVE";
    }
    co_return co_await imap_move_message(s, uid, target, use_move);
}

}  // namespace velta::imap
