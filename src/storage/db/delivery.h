#pragma once
// Delivery-status notices about the user's sent mail: the latest state of
// each recipient, and which sent message each analysed notice concerns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/message.h"
#include "records/delivery_report.h"
#include "records/reports.h"
#include "storage/db.h"

namespace velta::storage {

using mail::DeliveryRecipientReport;

struct DeliveryReportRow {
    std::string message_id;
    DeliveryReport report;

    bool operator==(const DeliveryReportRow&) const = default;
};

// True when the row was inserted or changed. A delay never replaces a final
// outcome, an older report never replaces a newer one, and a report that
// differs only in its diagnostic changes nothing.
Result<bool> db_save_delivery_report(Db& db, std::string_view account_id, std::string_view message_id,
                                     const DeliveryRecipientReport& report, std::int64_t at);
// Oldest first.
Result<std::vector<DeliveryReportRow>> db_list_delivery_reports(Db& db, std::string_view account_id);
Result<> db_save_delivery_notice(Db& db, std::string_view account_id, std::string_view notice_id,
                                 std::string_view original_id);
// Clears the kind of every "dsn" summary except those whose notice was
// analysed and whose sent message is cached (they stay hidden). Never fails.
void db_delivery_notice_resolved(Db& db, std::string_view account_id, std::vector<EmailSummary>& summaries);

// The envelope recipients of a message sent with a delivery-notification
// request; a second save for the same message replaces the first.
Result<> db_save_delivery_request(Db& db, std::string_view account_id, std::string_view message_id,
                                  const std::vector<std::string>& recipients, std::int64_t at);
// Whether that message went out with the request to `recipient` (key form):
// only such reports are believed.
Result<bool> db_delivery_requested(Db& db, std::string_view account_id, std::string_view message_id,
                                   std::string_view recipient);

// Trimmed and lower-cased (full Unicode): the form addresses are keyed by.
std::string address_key(std::string_view address);
// Whether the request row of `message_id` in `table` (one of our request
// tables: "delivery_requested", "receipts_requested") names `address`.
Result<bool> db_request_names_address(Db& db, std::string_view table, std::string_view account_id,
                                      std::string_view message_id, std::string_view address);

}  // namespace velta::storage
