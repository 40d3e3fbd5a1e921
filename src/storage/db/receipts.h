#pragma once
// Read receipts of the user's sent mail: which messages asked for one and
// from whom, which came back, and the per-message picture with the delivery
// reports.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/reports.h"
#include "storage/db.h"

namespace velta::storage {

// A second request for the same message replaces the first.
Result<> db_save_requested_receipt(Db& db, std::string_view account_id, std::string_view message_id,
                                   const std::vector<std::string>& recipients, std::int64_t at);
// False when this reader's receipt for the message is already stored.
Result<bool> db_add_read_receipt(Db& db, std::string_view account_id, std::string_view message_id,
                                 std::string_view reader, std::string_view disposition, std::int64_t at);
// Whether this account asked `reader` (key form) for a receipt of that
// message: only such receipts are believed.
Result<bool> db_read_receipt_requested(Db& db, std::string_view account_id, std::string_view message_id,
                                       std::string_view reader);
// One entry per sent message, ordered by Message-ID bytes.
Result<std::vector<ReceiptStatus>> db_list_read_receipts(Db& db, std::string_view account_id);

}  // namespace velta::storage
