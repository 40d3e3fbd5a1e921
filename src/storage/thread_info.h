#pragma once
// The conversation of each listed message, from the cache.

#include <string_view>
#include <vector>

#include "records/message.h"
#include "storage/db.h"

namespace velta::storage {

// Sets `thread_id` and `thread_size` of each summary from the cached
// conversation of its UID; an unreadable cache leaves them as they are.
void fill_thread_info(Db& db, std::string_view account_id, std::string_view folder,
                      std::vector<EmailSummary>& summaries);

}  // namespace velta::storage
