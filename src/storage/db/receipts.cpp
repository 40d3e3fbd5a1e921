/*
 * Keeps the read receipts asked for and those received in two tables, and merges them with the
 * delivery reports into one status per message. Both writers normalize the Message-ID before
 * storing it, which lets db_list_read_receipts join the sources by comparing plain strings. The
 * recipients of a request are kept as JSON text in one column and parsed again when listed.
 */
#include "storage/db/receipts.h"

#include <map>

#include "core/message_id.h"
#include "json/convert.h"
#include "storage/db/delivery.h"
#include "storage/row_helpers.h"

namespace velta::storage {

Result<> db_save_requested_receipt(Db& db, std::string_view account_id, std::string_view message_id,
                                   const std::vector<std::string>& recipients, std::int64_t at) {
    // The same normal form as in db_add_read_receipt; otherwise a request and its receipt would
    // show up as two messages.
    const std::string id = normalize_message_id(message_id);
    const std::string list = json::to_text(recipients);
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO receipts_requested (account_id, message_id, recipients, at) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            {account_id, id, list, at}));
        return ok();
    });
}

Result<bool> db_add_read_receipt(Db& db, std::string_view account_id, std::string_view message_id,
                                 std::string_view reader, std::string_view disposition, std::int64_t at) {
    const std::string id = normalize_message_id(message_id);
    // Readers are stored in key form, so the stored name does not depend on how the receipt
    // spelled the address.
    const std::string who = address_key(reader);
    return db.with_connection([&](Connection& c) -> Result<bool> {
        // OR IGNORE keeps the receipt that came first, with its disposition and time. A repeat
        // changes no row, so `n` is 0 and the answer is false.
        VELTA_ASSIGN_OR_RETURN(
            auto n, c.execute("INSERT OR IGNORE INTO read_receipts (account_id, message_id, recipient, "
                              "disposition, at) VALUES (?1, ?2, ?3, ?4, ?5)",
                              {account_id, id, who, disposition, at}));
        return n != 0;
    });
}

Result<bool> db_read_receipt_requested(Db& db, std::string_view account_id, std::string_view message_id,
                                       std::string_view reader) {
    // The table name selects which kind of request is searched.
    return db_request_names_address(db, "receipts_requested", account_id, message_id, reader);
}

// A message appears if any of the three sources knows it. With a request and a receipt for A, and
// a receipt and a delivery report for B, there are two entries: A is requested with one read, B
// has one read and one delivery but is not marked requested.
Result<std::vector<ReceiptStatus>> db_list_read_receipts(Db& db, std::string_view account_id) {
    // Read before the connection is taken below, as this call wants the Db and not an open
    // Connection.
    VELTA_ASSIGN_OR_RETURN(auto deliveries, db_list_delivery_reports(db, account_id));
    return db.with_connection([&](Connection& c) -> Result<std::vector<ReceiptStatus>> {
        std::map<std::string, ReceiptStatus> by_id;  // std::string compares bytes
        // Finds or creates the entry, and fills in the id only when it is new, so the order in
        // which the sources are read does not matter.
        auto entry = [&](const std::string& id) -> ReceiptStatus& {
            auto [it, added] = by_id.try_emplace(id);
            if (added) it->second.message_id = id;
            return it->second;
        };
        VELTA_TRY(c.for_each_row("SELECT message_id, recipients FROM receipts_requested WHERE account_id = ?1",
                                 {account_id}, [&](const Row& r) -> Result<> {
                                     VELTA_ASSIGN_OR_RETURN(std::string id, r.text(0));
                                     VELTA_ASSIGN_OR_RETURN(std::string list, r.text(1));
                                     ReceiptStatus& s = entry(id);
                                     s.requested = true;
                                     s.recipients = db_parse_json_list(list);
                                     return ok();
                                 }));
        VELTA_TRY(c.for_each_row(
            "SELECT message_id, recipient, disposition, at FROM read_receipts WHERE account_id = ?1 ORDER BY at",
            {account_id}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::string id, r.text(0));
                ReadReport rr;
                VELTA_ASSIGN_OR_RETURN(rr.recipient, r.text(1));
                VELTA_ASSIGN_OR_RETURN(rr.disposition, r.text(2));
                VELTA_ASSIGN_OR_RETURN(rr.at, r.int64(3));
                // Rows come ordered by time, so each message's reads run from oldest to newest.
                entry(id).reads.push_back(std::move(rr));
                return ok();
            }));
        for (auto& d : deliveries) entry(d.message_id).deliveries.push_back(std::move(d.report));
        std::vector<ReceiptStatus> out;
        out.reserve(by_id.size());
        // Walking the map gives the promised order by Message-ID bytes.
        for (auto& [id, s] : by_id) out.push_back(std::move(s));
        return out;
    });
}

}  // namespace velta::storage
