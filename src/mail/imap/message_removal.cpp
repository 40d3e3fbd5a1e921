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
    auto caps = co_await imap_capability(s);
    if (auto* list = std::get_if<std::vector<std::string>>(&caps)) {
        s.note_capabilities(*list);
        co_return *list;
    }
    s.note_capabilities({});
    co_return std::vector<std::string>{};
}

bool offers(const std::vector<std::string>& caps, std::string_view atom) {
    for (const auto& c : caps)
        if (c == atom) return true;
    return false;
}

}  // namespace

Task<Result<Unit>> imap_move_to_folder(const tls::ConnectionContext& ctx, const Account& account,
                                       const LoginSecret& secret, const std::string& folder, std::uint32_t uid,
                                       const std::string& target) {
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    const auto caps = co_await capabilities_or_none(s);
    auto selected = co_await imap_select(s, MailboxName::wire(folder));
    if (!selected) co_return std::move(selected).error();
    auto moved = co_await imap_move_message(s, uid, target, offers(caps, "MOVE"));
    if (!moved) co_return std::move(moved).error();
    co_await imap_logout(s);
    co_return Unit{};
}

Task<Result<Unit>> imap_delete_message(const tls::ConnectionContext& ctx, const Account& account,
                                       const LoginSecret& secret, const std::string& folder, std::uint32_t uid) {
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    const auto caps = co_await capabilities_or_none(s);
    auto selected = co_await imap_select(s, MailboxName::wire(folder));
    if (!selected) co_return std::move(selected).error();
    const auto set = SequenceSet::of(uid);
    Command store("UID STORE");
    store.sequence(set).keyword("+FLAGS").flags(*FlagList::parse("\\Deleted"));
    auto stored = co_await imap_command_collect(s, store, KindSet(Kind::Fetch));
    if (!stored) co_return std::move(stored).error();
    if (offers(caps, "UIDPLUS")) {
        Command expunge("UID EXPUNGE");
        expunge.sequence(set);
        auto expunged = co_await imap_command_collect(s, expunge, KindSet(Kind::Expunge));
        if (!expunged) co_return std::move(expunged).error();
    }
    co_await imap_logout(s);
    co_return Unit{};
}

}  // namespace velta::imap
