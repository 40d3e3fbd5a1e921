/*
 * Matches receipts and delivery reports for sent mail against the requests recorded for this
 * account, and writes only the matches. Both functions ask the database first and store second. A
 * receipt names one reader, so one answer decides the whole call; a delivery report lists
 * recipients, so the believed ones are gathered before anything is written.
 */
#include "mail/receipts/checked_store.h"

#include "core/log.h"
#include "storage/db/delivery.h"
#include "storage/db/receipts.h"

namespace velta::mail {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::mail::receipts";
}

Result<bool> store_checked_read_receipt(storage::Db& db, std::string_view account_id, const MdnReport& report) {
    VELTA_ASSIGN_OR_RETURN(bool asked, storage::db_read_receipt_requested(db, account_id, report.message_id,
                                                                           report.recipient));
    if (!asked) {
        log::debug(kLog, "accusé de lecture ignoré : {} n'a pas été demandé à {}", report.message_id,
                   report.recipient);
        return false;
    }
    return storage::db_add_read_receipt(db, account_id, report.message_id, report.recipient, report.disposition,
                                        report.at);
}

Result<bool> store_checked_delivery_report(storage::Db& db, std::string_view account_id,
                                           const DeliveryStatusReport& report,
                                           const std::optional<std::string>& notice_id) {
    std::vector<const RecipientStatus*> believed;
    for (const auto& r : report.recipients) {
        auto asked = storage::db_delivery_requested(db, account_id, report.original_message_id, r.recipient);
        // A failed lookup skips this recipient alone, while the receipt function above returns its
        // lookup error to the caller.
        if (!asked.ok()) continue;
        if (!*asked) {
            log::debug(kLog, "avis de remise ignoré : {} n'a pas été envoyé avec demande d'avis à {}",
                       report.original_message_id, r.recipient);
            continue;
        }
        // Points into `report.recipients`, which outlives this local list.
        believed.push_back(&r);
    }
    if (believed.empty()) return false;
    if (notice_id) (void)storage::db_save_delivery_notice(db, account_id, *notice_id, report.original_message_id);
    bool changed = false;
    for (const RecipientStatus* r : believed) {
        // One new or changed row is enough: with two recipients unchanged and one inserted, the
        // result is true. A failed save does not stop the loop.
        auto saved = storage::db_save_delivery_report(db, account_id, report.original_message_id, *r, report.at);
        if (saved.ok() && *saved) changed = true;
    }
    return changed;
}

}  // namespace velta::mail
