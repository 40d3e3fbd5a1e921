#include "mail/imap/fetch_raw.h"

#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::imap {

Task<Result<std::optional<std::string>>> imap_fetch_raw(const tls::ConnectionContext& ctx, const Account& account,
                                                        const LoginSecret& secret, const std::string& folder,
                                                        std::uint32_t uid) {
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    auto selected = co_await imap_select(s, MailboxName::wire(folder));
    if (!selected) co_return std::move(selected).error();
    Command fetch("UID FETCH");
    fetch.sequence(SequenceSet::of(uid)).fetch_items(*FetchItems::parse("(UID BODY.PEEK[])"));
    auto items = co_await imap_command_collect(s, fetch, KindSet(Kind::Fetch));
    if (!items) co_return std::move(items).error();
    co_await imap_logout(s);
    for (const auto& r : *items) {
        // Another message's unsolicited FETCH (a flag change) is not the answer.
        if (r.fetch.uid && *r.fetch.uid != uid) continue;
        for (const auto& section : r.fetch.sections)
            if (section.section.empty() && section.data) co_return std::optional<std::string>(*section.data);
    }
    co_return std::optional<std::string>();
}

}  // namespace velta::imap
