#pragma once
// Storing what comes back for sent mail, believed only when it answers a
// request this account made: a receipt for a message sent with a receipt
// request to that reader, a delivery report for a message sent with a
// delivery-notification request to that recipient. Anyone can write a
// report naming any Message-ID; the rest is dropped with a debug line.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mail/delivery/delivery_status.h"
#include "mail/receipts/mdn_report.h"
#include "storage/db.h"

namespace velta::mail {

// True when a row was added.
Result<bool> store_checked_read_receipt(storage::Db& db, std::string_view account_id, const MdnReport& report);

// Stores the notice link (when `notice_id` is given and one recipient is
// believed) and every believed recipient; true when a row was inserted or
// changed.
Result<bool> store_checked_delivery_report(storage::Db& db, std::string_view account_id,
                                           const DeliveryStatusReport& report,
                                           const std::optional<std::string>& notice_id);

}  // namespace velta::mail
