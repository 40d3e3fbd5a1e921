/*
 * Runs one FETCH on a kept session, first connecting and selecting the folder when no usable
 * session is held. The session is stored only after SELECT succeeds, so one stored here has its
 * folder selected.
 */
#include "mail/imap/folder_session.h"

#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/mailbox_commands.h"

namespace velta::imap {

Task<Result<std::vector<FetchData>>> imap_open_session(FolderSession& fs, const SequenceSet& set,
                                                       const FetchItems& items) {
    // A session that became unusable since the last call is dropped here, so this call reconnects.
    if (fs.session && !fs.session->usable()) fs.session.reset();
    if (!fs.session) {
        auto connected = co_await imap_connect(fs.ctx, fs.account, fs.secret);
        if (!connected) co_return std::move(connected).error();
        auto selected = co_await imap_select(**connected, MailboxName::wire(fs.folder));
        if (!selected) co_return std::move(selected).error();
        // Recorded before the FETCH, so the caller has this SELECT's answer even if the FETCH then
        // fails.
        fs.reselects.push_back(std::move(*selected));
        fs.session = std::move(*connected);
    }
    Command fetch("FETCH");
    fetch.sequence(set).fetch_items(items);
    auto got = co_await imap_command_collect(*fs.session, fetch, KindSet(Kind::Fetch));
    if (!got) {
        // A refusal keeps the session; anything else reconnects next time.
        if (got.error().reason() != SessionReason::CommandRefused || !fs.session->usable())
            fs.session.reset();
        co_return std::move(got).error();
    }
    std::vector<FetchData> out;
    out.reserve(got->size());
    for (auto& r : *got) out.push_back(std::move(r.fetch));
    co_return out;
}

}  // namespace velta::imap
