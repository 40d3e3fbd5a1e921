#pragma once
// The two process-wide registries of POP3 accounts shared by the background
// poll and the inbox fetch: one asynchronous mutex per account (every
// download of the account runs under it) and the moment its last
// successful download ended. Entries appear on first use and stay.

#include <memory>
#include <optional>
#include <string_view>

#include "core/async_mutex.h"
#include "core/clock.h"

namespace velta::pop3 {

// The same mutex for the life of the process; created unlocked.
std::shared_ptr<AsyncMutex> pop3_account_lock(std::string_view account_id);

std::optional<SteadyTime> pop3_last_sync(std::string_view account_id);
void pop3_set_last_sync(std::string_view account_id, SteadyTime at);

}  // namespace velta::pop3
