#include "mail/watch/notice_snippets.h"

#include <map>

#include "core/log.h"
#include "mail/imap/connect.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/summary_fetch.h"

namespace velta::mail {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::mail::notice_snippets";
}

Task<Result<std::vector<EmailSummary>>> notice_snippets_imap_fetch(SessionSlot& slot, const tls::ConnectionContext& ctx,
                                                                   const Account& account, const LoginSecret& secret,
                                                                   std::vector<std::uint32_t> uids) {
    if (!slot) {
        auto connecting = imap::imap_connect(ctx, account, secret);
        auto session = co_await std::move(connecting);
        if (!session.ok()) co_return std::move(session).error();
        slot = std::move(session).value();
        const auto inbox = imap::MailboxName::wire("INBOX");
        auto examining = imap::imap_examine(*slot, inbox);
        auto examined = co_await std::move(examining);
        if (!examined.ok()) co_return std::move(examined).error();
    }
    if (uids.empty()) co_return std::vector<EmailSummary>{};
    const std::string folder = "INBOX";
    auto fetching = imap::imap_fetch_summaries(*slot, folder, uids, true);
    co_return co_await std::move(fetching);
}

Task<void> fetch_notice_snippets(const tls::ConnectionContext& ctx, const Account& account, const LoginSecret& secret,
                                 std::vector<EmailSummary>& summaries, SessionSlot& slot) {
    std::vector<std::uint32_t> uids;
    for (const auto& s : summaries) {
        if (!s.seen && !s.kind) uids.push_back(s.uid);
    }
    if (uids.empty()) co_return;
    auto fetching = notice_snippets_imap_fetch(slot, ctx, account, secret, std::move(uids));
    auto fetched = co_await std::move(fetching);
    if (!fetched.ok()) {
        log::debug(kLog, "extraits des nouveaux messages illisibles : {}", fetched.error().text());
        co_return;
    }
    std::map<std::uint32_t, std::string> previews;
    for (auto& f : *fetched) {
        if (f.snippet && !f.snippet->empty()) previews[f.uid] = std::move(*f.snippet);
    }
    for (auto& s : summaries) {
        auto it = previews.find(s.uid);
        if (it != previews.end()) s.snippet = it->second;
    }
}

}  // namespace velta::mail
