#pragma once
// What the watch session hands to the mailing-list feature: the command
// addresses of the user's lists, and each batch of new INBOX mail with the
// mark that follows it. The feature registers its two hooks at start-up;
// until it does, nothing is found and nothing is started.
//
// The mark is kept per account with the INBOX's UIDVALIDITY: it only moves
// forward within one UIDVALIDITY, and starts again from the session's mark
// when the mailbox was recreated, so no command mail is forwarded twice or
// skipped because of batches finishing out of order. It never passes a
// command mail the feature holds for a later round.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "records/account.h"
#include "records/message.h"
#include "mail/engine/engine_handle.h"
#include "storage/db.h"

namespace velta::mail {

struct ListCommandMark {
    std::uint32_t next_uid = 1;                // the lowest INBOX UID not yet looked at
    std::optional<std::uint64_t> uidvalidity;  // of the INBOX the UIDs belong to

    bool operator==(const ListCommandMark&) const = default;
};

struct ListCommandHooks {
    std::function<Task<std::vector<std::string>>(const EngineHandle&)> command_addresses;
    std::function<void(const EngineHandle&, const Account&, std::vector<EmailSummary>, ListCommandMark)> spawn;
};

void register_list_command_hooks(ListCommandHooks hooks);

// The command addresses of the user's lists; empty when unknown.
Task<std::vector<std::string>> fetch_list_command_addresses(const EngineHandle& app);
// Returns at once.
void list_commands_spawn(const EngineHandle& app, const Account& account, const std::vector<EmailSummary>& summaries,
                         ListCommandMark mark);

std::string list_commands_uid_key(std::string_view account_id);
std::string list_commands_validity_key(std::string_view account_id);

// The stored mark; a missing or unreadable part is none.
struct StoredListMark {
    std::optional<std::uint32_t> next_uid;
    std::optional<std::uint64_t> uidvalidity;
};
Result<StoredListMark> load_list_command_mark(storage::Db& db, std::string_view account_id);
// Where the session's catch-up starts: the stored mark when it belongs to
// this INBOX and lies below the session's; none means nothing to look at.
std::optional<std::uint32_t> list_catch_up_from(const StoredListMark& stored, const ListCommandMark& session);
// Keeps the greater of the stored and the given mark within one UIDVALIDITY;
// another UIDVALIDITY replaces both. `held`: the lowest UID of a command
// mail not handled yet, which the stored mark does not pass.
Result<> store_list_command_mark(storage::Db& db, std::string_view account_id, const ListCommandMark& mark,
                                 std::optional<std::uint32_t> held = std::nullopt);
// The same inside the caller's transaction.
Result<> store_list_command_mark(storage::Connection& c, std::string_view account_id, const ListCommandMark& mark,
                                 std::optional<std::uint32_t> held = std::nullopt);

}  // namespace velta::mail
