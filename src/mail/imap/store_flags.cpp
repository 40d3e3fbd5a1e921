/*
 * Changes one message's flags over a session of its own, parsing the flag list before it connects
 * so that a bad one costs no traffic, and returning at the first step that fails.
 */
#include "mail/imap/store_flags.h"

#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::imap {

Task<Result<Unit>> imap_store_flags(const tls::ConnectionContext& ctx, const Account& account,
                                    const LoginSecret& secret, const std::string& folder,
                                    std::uint32_t uid, const std::string& flags, bool add) {
    auto list = FlagList::parse(flags);
    if (!list) co_return to_app_error(ImapError::validate("flags"));
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    auto selected = co_await imap_select(s, MailboxName::wire(folder));
    if (!selected) co_return std::move(selected).error();
    Command store("UID STORE");
    // "+FLAGS" adds to the message's flags and "-FLAGS" takes away, so flags not listed stay as
    // they are.
    store.sequence(SequenceSet::of(uid)).keyword(add ? "+FLAGS" : "-FLAGS").flags(*list);
    auto answered = co_await imap_command_collect(s, store, KindSet(Kind::Fetch));
    if (!answered) co_return std::move(answered).error();
    // The server has accepted the change by now, so success is returned whatever becomes of the
    // logout.
    co_await imap_logout(s);
    co_return Unit{};
}

}  // namespace velta::imap
