/*
 * Replaces a draft in one IMAP session: connect, pick the drafts folder, read the capabilities,
 * select, search for older copies, append the new one, then flag and expunge the older ones. Old
 * copies are touched only after the append has succeeded, so a failed append leaves them as they
 * were. An error returns at once without a logout, while both regular outcomes, true and false,
 * log out first.
 */
#include "mail/drafts/store_draft.h"

#include "mail/drafts/drafts_folder.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/uid_set.h"
#include "mail/outgoing/message_id.h"

namespace velta::mail {

using namespace imap;

AppError invalid_draft_message_id() { return AppError::invalid("Message-ID de brouillon invalide"); }

Task<Result<bool>> imap_store_draft(const tls::ConnectionContext& ctx, const Account& account,
                                    const LoginSecret& secret, std::string message_id,
                                    std::optional<std::string> message) {
    // Checked before connecting: the id goes into a SEARCH command line.
    auto bracketed = validate_message_id(message_id);
    if (!bracketed) co_return invalid_draft_message_id();

    auto connecting = imap_connect(ctx, account, secret);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;

    Command list("LIST");
    // The * wildcard also matches across hierarchy levels, so a drafts folder nested under another
    // one is listed too.
    list.quoted("").keyword("*");
    auto listing = imap_command_collect(s, list, KindSet(Kind::List));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::move(listed).error();
    std::vector<ListEntry> entries;
    entries.reserve(listed->size());
    for (auto& r : *listed) entries.push_back(std::move(r.list));
    auto folder = find_drafts_folder(drafts_folder_candidates(entries));
    if (!folder) {
        auto bye = imap_logout(s);
        co_await std::move(bye);
        co_return false;
    }

    auto asking = imap_capability(s);
    auto caps = co_await std::move(asking);
    bool uidplus = false;
    // An answer other than a capability list is not an error here: uidplus stays false and the
    // older copies are flagged but not expunged.
    if (auto* list_of = std::get_if<std::vector<std::string>>(&caps))
        for (const auto& c : *list_of)
            if (c == "UIDPLUS") uidplus = true;

    const auto mailbox = MailboxName::wire(*folder);
    auto selecting = imap_select(s, mailbox);
    auto selected = co_await std::move(selecting);
    if (!selected) co_return std::move(selected).error();

    // Searched before the append, so the new copy is never among the old ones.
    Command search("UID SEARCH");
    // DRAFT limits the match to messages flagged \Draft, so another message with the same
    // Message-ID but without that flag is left alone.
    search.keyword("HEADER Message-ID").quoted(*bracketed).keyword("DRAFT");
    auto searching = imap_uid_search(s, search);
    auto older = co_await std::move(searching);
    if (!older) co_return std::move(older).error();

    if (message) {
        // The \Draft flag is what lets the next save find this copy, since the search above asks
        // for it; \Seen keeps the draft from counting as unread.
        const std::optional<FlagList> flags = FlagList::parse("(\\Draft \\Seen)");
        auto appending = imap_append(s, mailbox, flags, std::move(*message));
        auto appended = co_await std::move(appending);
        if (!appended) co_return std::move(appended).error();
    }

    // Empty on a first save, when there is nothing to remove and no UID set to write.
    if (!older->empty()) {
        auto set = SequenceSet::parse(imap_uid_set(*older));
        if (!set) co_return AppError::imap("invalid UID set");
        Command store("UID STORE");
        store.sequence(*set).keyword("+FLAGS.SILENT").flags(*FlagList::parse("(\\Deleted)"));
        auto storing = imap_command_collect(s, store, KindSet(Kind::Fetch));
        auto stored = co_await std::move(storing);
        if (!stored) co_return std::move(stored).error();
        // Without UIDPLUS the older copies stay in the folder marked \Deleted; they keep \Draft,
        // so a later save finds and flags them again until someone expunges them.
        if (uidplus) {
            auto expunging = imap_uid_expunge(s, *set);
            auto expunged = co_await std::move(expunging);
            if (!expunged) co_return std::move(expunged).error();
        }
    }
    // The logout's outcome is ignored, as the draft is already stored or removed by now.
    auto bye = imap_logout(s);
    co_await std::move(bye);
    co_return true;
}

}  // namespace velta::mail
