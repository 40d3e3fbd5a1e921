/*
 * Keeps delivery rows per account: reports on recipients, the recipients a notification request
 * named, and links from a notice to the sent message it concerns. Message ids pass through
 * normalize_message_id and addresses through address_key before they are stored or compared, so
 * writers and lookups agree on one form. A request saved here is read back by
 * db_request_names_address, which takes the table's name so that other request tables can share
 * it. db_delivery_notice_resolved joins the notice links with the mail cache to settle which
 * summaries keep their kind.
 */
#include "storage/db/delivery.h"

#include "core/message_id.h"
#include "json/convert.h"
#include "text/unicode_text.h"
#include "storage/row_helpers.h"

namespace velta::storage {

std::string address_key(std::string_view address) {
    return mail::unicode_lower(mail::trim_unicode_space(address));
}

Result<bool> db_save_delivery_report(Db& db, std::string_view account_id, std::string_view message_id,
                                     const DeliveryRecipientReport& report, std::int64_t at) {
    const std::string id = normalize_message_id(message_id);
    const std::string recipient = address_key(report.recipient);
    return db.with_connection([&](Connection& c) -> Result<bool> {
        // The WHERE of the upsert decides whether a conflicting row changes. A stored "delayed"
        // gives way to another action whatever its time, but to a further "delayed" only when that
        // is at least as recent. A stored final action yields to a final one of the same time or
        // later: "failed" at 100 stays when "delayed" at 200 or "delivered" at 90 arrives. IS NOT
        // compares the three values as a row and treats NULL as a plain value, so an identical
        // report touches nothing and counts as zero changes.
        VELTA_ASSIGN_OR_RETURN(
            auto changed,
            c.execute("INSERT INTO delivery_reports (account_id, message_id, recipient, action, status, diagnostic, at)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                      "ON CONFLICT (account_id, message_id, recipient) DO UPDATE SET\n"
                      "action = excluded.action, status = excluded.status, diagnostic = excluded.diagnostic, at = excluded.at\n"
                      "WHERE (delivery_reports.action, delivery_reports.status, delivery_reports.at) IS NOT (excluded.action, excluded.status, excluded.at)\n"
                      "AND ((delivery_reports.action = 'delayed' AND (excluded.action <> 'delayed' OR excluded.at >= delivery_reports.at))\n"
                      "OR (excluded.action <> 'delayed' AND excluded.at >= delivery_reports.at))",
                      {account_id, id, recipient, report.action, report.status, report.diagnostic, at}));
        return changed != 0;
    });
}

Result<std::vector<DeliveryReportRow>> db_list_delivery_reports(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(
            "SELECT message_id, recipient, action, status, diagnostic, at FROM delivery_reports "
            "WHERE account_id = ?1 ORDER BY at",
            {account_id}, [](const Row& r) -> Result<DeliveryReportRow> {
                DeliveryReportRow row;
                VELTA_ASSIGN_OR_RETURN(row.message_id, r.text(0));
                VELTA_ASSIGN_OR_RETURN(row.report.recipient, r.text(1));
                VELTA_ASSIGN_OR_RETURN(row.report.action, r.text(2));
                VELTA_ASSIGN_OR_RETURN(row.report.status, r.text(3));
                // The diagnostic may be NULL; the other columns are read as required values.
                VELTA_ASSIGN_OR_RETURN(row.report.diagnostic, r.opt_text(4));
                VELTA_ASSIGN_OR_RETURN(row.report.at, r.int64(5));
                return row;
            });
    });
}

Result<> db_save_delivery_request(Db& db, std::string_view account_id, std::string_view message_id,
                                  const std::vector<std::string>& recipients, std::int64_t at) {
    const std::string id = normalize_message_id(message_id);
    std::vector<std::string> keys;
    keys.reserve(recipients.size());
    for (const auto& r : recipients) keys.push_back(address_key(r));
    // The list is stored as JSON text, which db_request_names_address parses again.
    const std::string list = json::to_text(keys);
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO delivery_requested (account_id, message_id, recipients, at) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            {account_id, id, list, at}));
        return ok();
    });
}

Result<bool> db_request_names_address(Db& db, std::string_view table, std::string_view account_id,
                                      std::string_view message_id, std::string_view address) {
    const std::string id = normalize_message_id(message_id);
    const std::string who = address_key(address);
    // SQL parameters cannot stand for a table name, so it is spliced into the text. It must be a
    // fixed name from the code, with the columns recipients, account_id and message_id.
    const std::string sql = "SELECT recipients FROM " + std::string(table) + " WHERE account_id = ?1 AND message_id = ?2";
    return db.with_connection([&](Connection& c) -> Result<bool> {
        bool found = false;
        VELTA_TRY(c.for_each_row(sql, {account_id, id}, [&](const Row& r) -> Result<> {
            VELTA_ASSIGN_OR_RETURN(std::string list, r.text(0));
            // Stored entries are brought to key form again, so a list saved in another form still
            // matches. With no row the callback never runs and the answer stays false.
            for (const auto& a : db_parse_json_list(list))
                if (address_key(a) == who) found = true;
            return ok();
        }));
        return found;
    });
}

Result<bool> db_delivery_requested(Db& db, std::string_view account_id, std::string_view message_id,
                                   std::string_view recipient) {
    return db_request_names_address(db, "delivery_requested", account_id, message_id, recipient);
}

Result<> db_save_delivery_notice(Db& db, std::string_view account_id, std::string_view notice_id,
                                 std::string_view original_id) {
    const std::string notice = normalize_message_id(notice_id);
    const std::string original = normalize_message_id(original_id);
    return db.with_connection([&](Connection& c) -> Result<> {
        // A notice analysed again points to its newest original instead of adding a second row.
        VELTA_TRY(c.execute("INSERT INTO delivery_notices (account_id, notice_id, original_id) VALUES (?1, ?2, ?3)\n"
                            "ON CONFLICT (account_id, notice_id) DO UPDATE SET original_id = excluded.original_id",
                            {account_id, notice, original}));
        return ok();
    });
}

void db_delivery_notice_resolved(Db& db, std::string_view account_id, std::vector<EmailSummary>& summaries) {
    auto r = db.with_connection([&](Connection& c) -> Result<> {
        // The notice row holds the normalized id while the cache keeps the id as the mail carried
        // it, hence the test with and without angle brackets. Both tables are matched within the
        // same account.
        auto st = c.prepare(
            "SELECT 1 FROM delivery_notices n\n"
            "WHERE n.account_id = ?1 AND n.notice_id = ?2\n"
            "AND EXISTS (SELECT 1 FROM emails_cache e WHERE e.account_id = n.account_id\n"
            "AND e.message_id IN ('<' || n.original_id || '>', n.original_id))");
        if (!st.ok()) return ok();  // nothing is changed
        for (EmailSummary& s : summaries) {
            // A summary without a kind also differs from "dsn" and is passed over.
            if (s.kind != "dsn") continue;
            const std::string id = s.message_id ? normalize_message_id(*s.message_id) : std::string();
            bool resolved = false;
            if (!id.empty()) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the reset comes before each bind.
                st->reset();
                if (st->bind({account_id, id}).ok()) {
                    auto has = st->step();
                    // A failed bind or step counts as unresolved, as does a missing message id.
                    // The kind is then cleared, so in doubt the notice is shown rather than
                    // hidden.
                    resolved = has.ok() && *has;
                }
            }
            if (!resolved) s.kind.reset();
        }
        return ok();
    });
    (void)r;  // a poisoned connection leaves the summaries as they are
}

}  // namespace velta::storage
