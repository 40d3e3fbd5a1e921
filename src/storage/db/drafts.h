#pragma once
// Reply drafts kept on the device, and the unread state of automatic mails
// (receipts, delivery reports, reactions, calendar replies, automatic replies).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/outgoing.h"
#include "storage/db.h"

namespace velta::storage {

struct UidSeen {
    std::uint32_t uid = 0;
    bool seen = false;

    bool operator==(const UidSeen&) const = default;
};

Result<> db_save_reply_draft(Db& db, std::string_view account_id, const ReplyDraft& draft);
// None for no row and for stored text that does not read as a draft. A
// database failure is an error: taking it for "no draft" would lose the
// stored draft's local-only and encrypted flags.
Result<std::optional<ReplyDraft>> db_get_reply_draft(Db& db, std::string_view account_id,
                                                     std::string_view key);
// Saves a draft keeping the protection of the stored one: a local-only
// draft stays local-only (and keeps its scheme unless a new one is given);
// an encrypted draft is always local-only. Answers the draft as written.
Result<ReplyDraft> save_reply_draft_local(Db& db, std::string_view account_id, ReplyDraft draft);
// Newest first; unreadable rows are left out, a failing step ends the list.
Result<std::vector<ReplyDraft>> db_list_reply_drafts(Db& db, std::string_view account_id);
// Removes the draft and answers its messageId (none when absent or unreadable).
Result<std::optional<std::string>> db_take_reply_draft(Db& db, std::string_view account_id,
                                                       std::string_view key);

// Unread automatic mails per folder; every pair carries seen false.
Result<std::map<std::string, std::vector<UidSeen>>> db_list_hidden_unseen(Db& db,
                                                                           std::string_view account_id);
// All pairs or none.
Result<> db_set_seen_many(Db& db, std::string_view account_id, std::string_view folder,
                          const std::vector<UidSeen>& items);
Result<std::map<std::string, std::uint32_t>> db_unread_automatic_counts(Db& db,
                                                                        std::string_view account_id);

}  // namespace velta::storage
