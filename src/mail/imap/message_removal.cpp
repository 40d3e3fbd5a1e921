/*
 * Moves or deletes a single message by UID on a session opened for that one operation. Both paths
 * connect, ask for the capabilities and select the source folder, in that order, then let the
 * capabilities decide which commands are used. A failed step returns its error at once and skips
 * the later ones, LOGOUT included, so the server may be left with the earlier steps done.
 */
#include "mail/imap/message_removal.h"

#include <variant>

#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/move_message.h"

namespace velta::imap {

namespace {

// A refused CAPABILITY counts as nothing offered; the session notes what it saw.
Task<std::vector<std::string>> capabilities_or_none(ImapSession& s) {
    auto pending_1 = imap_capability(s);
    auto caps = co_await std::move(pending_1);
    if (auto* list = std::get_if<std::vector<std::string>>(&caps)) {
        s.note_capabilities(*list);
        co_return *list;
    }
    // Every ImapError ends up here, not only a refusal. An empty list steers the callers to the
    // commands that need no extension.
    s.note_capabilities({});
    co_return std::vector<std::string>{};
}

bool offers(const std::vector<std::string>& caps, std::string_view atom) {
    // The whole atom has to match, case included: "UIDPLUS" is not found in "UIDPLUS2".
    for (const auto& c : caps)
        if (c == atom) return true;
    return false;
}

}  // namespace

Task<Result<Unit>> imap_move_to_folder(const tls::ConnectionContext& ctx, const Account& account,
                                       const LoginSecret& secret, const std::string& folder, std::uint32_t uid,
                                       const std::string& target) {
    auto pending_2 = imap_connect(ctx, account, secret);
    auto connected = co_await std::move(pending_2);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    auto pending_3 = capabilities_or_none(s);
    const auto caps = co_await std::move(pending_3);
    const auto source = MailboxName::wire(folder);
    auto pending_4 = imap_select(s, source);
    auto selected = co_await std::move(pending_4);
    if (!selected) co_return std::move(selected).error();
    // The capability is passed as a plain yes or no, and imap_move_message chooses the way from
    // it. The folder has to be selected by now, because the UID is looked up there.
    auto pending_5 = imap_move_message(s, uid, target, offers(caps, "MOVE"));
    auto moved = co_await std::move(pending_5);
    if (!moved) co_return std::move(moved).error();
    co_await imap_logout(s);
    co_return Unit{};
}

Task<Result<Unit>> imap_delete_message(const tls::ConnectionContext& ctx, const Account& account,
                                       const LoginSecret& secret, const std::string& folder, std::uint32_t uid) {
    auto pending_6 = imap_connect(ctx, account, secret);
    auto connected = co_await std::move(pending_6);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    auto pending_7 = capabilities_or_none(s);
    const auto caps = co_await std::move(pending_7);
    const auto source = MailboxName::wire(folder);
    auto pending_8 = imap_select(s, source);
    auto selected = co_await std::move(pending_8);
    if (!selected) co_return std::move(selected).error();
    // The same one-UID set serves the STORE and the EXPUNGE, so no other message is touched.
    const auto set = SequenceSet::of(uid);
    Command store("UID STORE");
    // +FLAGS adds to the flags the message has; plain FLAGS would replace them all.
    store.sequence(set).keyword("+FLAGS").flags(*FlagList::parse("\\Deleted"));
    auto pending_9 = imap_command_collect(s, store, KindSet(Kind::Fetch));
    auto stored = co_await std::move(pending_9);
    // Stops before the expunge, which would find nothing to remove without the mark.
    if (!stored) co_return std::move(stored).error();
    if (offers(caps, "UIDPLUS")) {
        Command expunge("UID EXPUNGE");
        expunge.sequence(set);
        auto pending_10 = imap_command_collect(s, expunge, KindSet(Kind::Expunge));
        auto expunged = co_await std::move(pending_10);
        // The mark is already set at this point, so after this error the message is still in the
        // folder but flagged \Deleted.
        if (!expunged) co_return std::move(expunged).error();
    }
    co_await imap_logout(s);
    co_return Unit{};
}

}  // namespace velta::imap
