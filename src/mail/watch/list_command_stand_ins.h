#pragma once
// What the watch session hands to the mailing-list feature, which is built
// elsewhere: until it lands these find nothing and start nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "mail/engine/engine_handle.h"
#include "core/async.h"
#include "records/account.h"
#include "records/message.h"

namespace velta::mail {

// The command addresses of the user's mailing lists; empty when unknown.
Task<std::vector<std::string>> fetch_list_command_addresses(const EngineHandle& app);
// Returns at once; `next_uid` is the next INBOX UID still to look at.
void list_commands_spawn(const EngineHandle& app, const Account& account, const std::vector<EmailSummary>& summaries,
                         std::uint32_t next_uid);

}  // namespace velta::mail
