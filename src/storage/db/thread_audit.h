#pragma once
// The rows of the conversation audit: every cached mail of one account read
// once, the audit computed without the connection lock, then the cached
// bodies of the mails that look like forwards, for the user to inspect.

#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "records/audit.h"
#include "storage/db.h"

namespace velta::storage {

inline constexpr std::size_t kMaxForwardBodies = 300;

Result<ConversationAudit> db_thread_audit(Db& db, std::string_view account_id);

}  // namespace velta::storage
