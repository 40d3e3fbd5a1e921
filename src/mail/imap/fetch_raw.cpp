/*
 * Fetches one message's full source by chaining connect, SELECT, UID FETCH and LOGOUT on a fresh
 * session, with the first error ending the chain. The folder must be the name as LIST gave it,
 * since it is sent unchanged.
 */
#include "mail/imap/fetch_raw.h"

#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::imap {

Task<Result<std::optional<std::string>>> imap_fetch_raw(const tls::ConnectionContext& ctx, const Account& account,
                                                        const LoginSecret& secret, const std::string& folder,
                                                        std::uint32_t uid) {
    auto pending_1 = imap_connect(ctx, account, secret);
    auto connected = co_await std::move(pending_1);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    const auto source = MailboxName::wire(folder);
    auto pending_2 = imap_select(s, source);
    auto selected = co_await std::move(pending_2);
    if (!selected) co_return std::move(selected).error();
    Command fetch("UID FETCH");
    fetch.sequence(SequenceSet::of(uid)).fetch_items(*FetchItems::parse("(UID BODY.PEEK[])"));
    auto pending_3 = imap_command_collect(s, fetch, KindSet(Kind::Fetch));
    auto items = co_await std::move(pending_3);
    if (!items) co_return std::move(items).error();
    // The replies are already collected in `items`, so the session can end before they are
    // searched.
    co_await imap_logout(s);
    for (const auto& r : *items) {
        // Another message's unsolicited FETCH (a flag change) is not the answer.
        if (r.fetch.uid && *r.fetch.uid != uid) continue;
        for (const auto& section : r.fetch.sections)
            if (section.section.empty() && section.data) co_return std::optional<std::string>(*section.data);
    }
    // An empty value is a success, distinct from the errors above.
    co_return std::optional<std::string>();
}

}  // namespace velta::imap
