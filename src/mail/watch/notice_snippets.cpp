/*
 * Gives the generic preview fill its IMAP fetch. The session is opened by the first request and
 * stays in the caller's slot, the one piece of state shared between requests; a filled slot skips
 * both the connection and the EXAMINE.
 */
#include "mail/watch/notice_snippets.h"

#include "mail/watch/notice_snippet_fill.h"
#include "mail/imap/connect.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/summary_fetch.h"

namespace velta::mail {

Task<Result<std::vector<EmailSummary>>> notice_snippets_imap_fetch(SessionSlot& slot, const tls::ConnectionContext& ctx,
                                                                   const Account& account, const LoginSecret& secret,
                                                                   std::vector<std::uint32_t> uids) {
    if (!slot) {
        auto connecting = imap::imap_connect(ctx, account, secret);
        auto session = co_await std::move(connecting);
        if (!session.ok()) co_return std::move(session).error();
        // Handed to the slot before the EXAMINE, so the caller owns the session and can log it out
        // even if that command fails or the wait is abandoned.
        slot = std::move(session).value();
        const auto inbox = imap::MailboxName::wire("INBOX");
        // EXAMINE opens the mailbox read-only, so fetching a preview cannot mark the user's unread
        // mail as seen.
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
    // Every call shares the slot: the one-by-one retries reuse the session.
    NoticeSnippetFetch fetch = [&](std::vector<std::uint32_t> uids) {
        return notice_snippets_imap_fetch(slot, ctx, account, secret, std::move(uids));
    };
    auto filling = fetch_notice_snippets(summaries, std::move(fetch));
    // The callback refers to this function's parameters and locals, so the fill has to finish
    // before this frame ends.
    co_await std::move(filling);
}

}  // namespace velta::mail
