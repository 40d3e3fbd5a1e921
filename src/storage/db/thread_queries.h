#pragma once
// The read side of conversations over the mail cache: a conversation's
// messages with their copies folded, pages of it, the other copies of one
// message, the unread messages the server holds but the cache does not, and
// the per-folder unread counts built on them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/conversation.h"
#include "records/message.h"
#include "storage/db.h"

namespace velta::storage {

// The text that identifies one message across folders: its Message-ID in
// key form, else 0x01 "gm:" + its Gmail message id, else 0x00 + its cache id.
std::string message_copy_key(const std::optional<std::string>& message_id,
                             const std::optional<std::string>& gm_msgid, std::string_view cache_id);

// How cached mail falls into a category: the user's choice, a rule, the
// sender's category, the model, the automatic guess, else "primary".
inline constexpr std::string_view kEffectiveCategory =
    "COALESCE(emails_cache.category_user, emails_cache.category_rule, (SELECT category FROM category_senders s "
    "WHERE s.sender = LOWER(emails_cache.from_addr)), emails_cache.category_model, emails_cache.category_auto, "
    "'primary')";

struct ThreadPage {
    std::vector<ThreadMessage> messages;
    std::uint64_t earlier = 0;  // messages of the conversation before the first one here

    bool operator==(const ThreadPage&) const = default;
};

struct MessageCopies {
    std::vector<Copy> copies;      // labels left empty
    bool shared_gm_msgid = false;  // every copy carries the message's own Gmail id

    bool operator==(const MessageCopies&) const = default;
};

// Folder -> the unread messages on the server that the cache lacks.
using UncachedUnseen = std::map<std::string, std::vector<Uncached>>;
using FolderCounts = std::map<std::string, std::uint32_t>;

std::string uncached_unseen_key(std::string_view account_id);

// Oldest first; ordinary mail and automatic replies only.
Result<std::vector<ThreadMessage>> db_list_thread_messages(Db& db, std::string_view account_id,
                                                           std::string_view thread_id);
// The `count` messages before `before` (or the last ones when it is absent
// or matches nothing); a count of 0 counts as 1.
Result<ThreadPage> db_list_thread_window(Db& db, std::string_view account_id, std::string_view thread_id,
                                         const std::optional<Copy>& before, std::uint32_t count);
Result<MessageCopies> db_find_message_copies(Db& db, std::string_view account_id, std::string_view folder,
                                             std::uint32_t uid);
// The stored map without the entries that have been cached since.
Result<UncachedUnseen> db_get_uncached_unseen(Db& db, std::string_view account_id);
Result<> db_set_uncached_unseen(Db& db, std::string_view account_id, const UncachedUnseen& map);
// Per folder, unread messages minus unread conversations; zeros left out.
Result<FolderCounts> db_unread_conversation_counts(Db& db, std::string_view account_id);
// Unseen cached mails per folder, automatic mail included.
Result<FolderCounts> db_count_unseen_by_folder(Db& db, std::string_view account_id);
// Stored uncached unread messages that are hidden, per folder; zeros left out.
Result<FolderCounts> db_count_hidden_uncached(Db& db, std::string_view account_id);

}  // namespace velta::storage
