/*
 * Stores newsletter jobs, the queue of recipients for each job and a record of the recipients
 * already handled. A job is inserted, its queue is filled and read page by page, and each result
 * is recorded once, which also moves the job's counters. The done record, not the queue, decides
 * who has been handled, so a job can be queued again or resumed without starting over. Status
 * changes go through db_set_newsletter_job_status, which allows only certain steps.
 */
#include "storage/db/newsletter.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "storage/db/deferred_transaction.h"

namespace velta::storage {

namespace {

// The order is a contract: newsletter_job_from_row reads these columns by index, and
// db_insert_newsletter_job binds its 13 values in the same order. A new column has to be added in
// all three places.
constexpr std::string_view kJobColumns =
    "id, account_id, list_id, list_name, subject, body_text, status, total, sent, failed, error, "
    "created_at, updated_at";

Result<NewsletterJob> newsletter_job_from_row(const Row& r) {
    NewsletterJob j;
    VELTA_ASSIGN_OR_RETURN(j.id, r.text(0));
    VELTA_ASSIGN_OR_RETURN(j.account_id, r.text(1));
    VELTA_ASSIGN_OR_RETURN(j.list_id, r.text(2));
    VELTA_ASSIGN_OR_RETURN(j.list_name, r.text(3));
    VELTA_ASSIGN_OR_RETURN(j.subject, r.text(4));
    VELTA_ASSIGN_OR_RETURN(j.body_text, r.text(5));
    VELTA_ASSIGN_OR_RETURN(j.status, r.text(6));
    VELTA_ASSIGN_OR_RETURN(j.total, r.int64(7));
    VELTA_ASSIGN_OR_RETURN(j.sent, r.int64(8));
    VELTA_ASSIGN_OR_RETURN(j.failed, r.int64(9));
    VELTA_ASSIGN_OR_RETURN(j.error, r.opt_text(10));
    VELTA_ASSIGN_OR_RETURN(j.created_at, r.int64(11));
    VELTA_ASSIGN_OR_RETURN(j.updated_at, r.int64(12));
    return j;
}

// The statuses a job may come from to reach `to`.
std::vector<std::string_view> predecessors(std::string_view to) {
    if (to == "running") return {"paused"};
    if (to == "paused" || to == "done") return {"running"};
    if (to == "cancelled") return {"running", "paused"};
    return {};
}

}  // namespace

// Writes status and counters as given; the step rules of predecessors apply only to later changes.
Result<> db_insert_newsletter_job(Db& db, const NewsletterJob& j) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute(fmt::format("INSERT INTO newsletter_jobs ({}) VALUES "
                                        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                                        kJobColumns),
                            {j.id, j.account_id, j.list_id, j.list_name, j.subject, j.body_text, j.status,
                             j.total, j.sent, j.failed, j.error, j.created_at, j.updated_at}));
        return ok();
    });
}

// A missing job is a not_found error with a localized text, not an empty result.
Result<NewsletterJob> db_get_newsletter_job(Db& db, std::string_view id) {
    VELTA_ASSIGN_OR_RETURN(auto job, db.with_connection([&](Connection& c) {
        return c.query_opt(fmt::format("SELECT {} FROM newsletter_jobs WHERE id = ?1", kJobColumns), {id},
                           newsletter_job_from_row);
    }));
    if (!job) return AppError::not_found(fmt::format("{}{}", localized("envoi ", "mailing ", "Versand "), id));
    return std::move(*job);
}

Result<std::vector<NewsletterJob>> db_list_newsletter_jobs(Db& db) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(
            fmt::format("SELECT {} FROM newsletter_jobs ORDER BY created_at DESC LIMIT 20", kJobColumns), {},
            newsletter_job_from_row);
    });
}

Result<std::vector<NewsletterJob>> db_running_newsletter_jobs(Db& db) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(fmt::format("SELECT {} FROM newsletter_jobs WHERE status = 'running'", kJobColumns),
                           {}, newsletter_job_from_row);
    });
}

// Counts jobs in any status, finished and cancelled ones included.
Result<bool> db_account_has_newsletter_jobs(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) {
        return c.exists("SELECT 1 FROM newsletter_jobs WHERE account_id = ?1 LIMIT 1", {account_id});
    });
}

// The set holds failed recipients as well as successful ones, because db_record_newsletter_result
// writes a row for both.
Result<std::set<std::string>> db_newsletter_done_ids(Db& db, std::string_view job_id) {
    return db.with_connection([&](Connection& c) -> Result<std::set<std::string>> {
        std::set<std::string> out;
        VELTA_TRY(c.for_each_row("SELECT subscriber_id FROM newsletter_done WHERE job_id = ?1", {job_id},
                                 [&](const Row& r) -> Result<> {
                                     VELTA_ASSIGN_OR_RETURN(std::string s, r.text(0));
                                     out.insert(std::move(s));
                                     return ok();
                                 }));
        return out;
    });
}

Result<std::int64_t> db_newsletter_done_count(Db& db, std::string_view job_id) {
    return db.with_connection([&](Connection& c) {
        return c.query_row("SELECT COUNT(*) FROM newsletter_done WHERE job_id = ?1", {job_id},
                           [](const Row& r) { return r.int64(0); });
    });
}

// Empties only the queue. The rows in newsletter_done stay, so filling the queue again still
// leaves out everyone already handled.
Result<> db_clear_newsletter_queue(Db& db, std::string_view job_id) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("DELETE FROM newsletter_queue WHERE job_id = ?1", {job_id}));
        return ok();
    });
}

// Adds recipients in one transaction and returns how many rows were really inserted, which may be
// fewer than were passed in.
Result<std::int64_t> db_queue_newsletter_subscribers(Db& db, std::string_view job_id,
                                                     const std::vector<QueuedSubscriber>& subscribers) {
    return db.with_connection([&](Connection& c) -> Result<std::int64_t> {
        return with_deferred_transaction(c, [&]() -> Result<std::int64_t> {
            std::int64_t added = 0;
            for (const auto& s : subscribers) {
                // NOT EXISTS leaves out recipients already recorded for this job, whether they
                // succeeded or failed, and OR IGNORE passes over rows that conflict with one
                // already there. Of three new subscribers with one in newsletter_done, two are
                // inserted and `added` ends at 2.
                VELTA_ASSIGN_OR_RETURN(
                    auto n, c.execute("INSERT OR IGNORE INTO newsletter_queue (job_id, subscriber_id, email, name, "
                                      "unsubscribe_url) SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM "
                                      "newsletter_done WHERE job_id = ?1 AND subscriber_id = ?2)",
                                      {job_id, s.id, s.email, s.name, s.unsubscribe_url}));
                added += static_cast<std::int64_t>(n);
            }
            return added;
        });
    });
}

// Pages by rowid instead of by offset: the caller passes the `row` of the last entry it received
// as `after`, starting at 0. With rows 4, 7 and 9 and a limit of 2, the first page is 4 and 7, the
// next call with 7 gives 9, and the call with 9 gives an empty page. Recording a result does not
// remove the queue row, so a reader that starts again from 0 needs db_newsletter_done_ids to tell
// who was handled.
Result<std::vector<QueuedSubscriber>> db_newsletter_queue_page(Db& db, std::string_view job_id, std::int64_t after,
                                                               std::int64_t limit) {
    return db.with_connection([&](Connection& c) {
        return c.query_all("SELECT rowid, subscriber_id, email, name, unsubscribe_url FROM newsletter_queue "
                           "WHERE job_id = ?1 AND rowid > ?2 ORDER BY rowid LIMIT ?3",
                           {job_id, after, limit}, [](const Row& r) -> Result<QueuedSubscriber> {
                               QueuedSubscriber s;
                               VELTA_ASSIGN_OR_RETURN(s.row, r.int64(0));
                               VELTA_ASSIGN_OR_RETURN(s.id, r.text(1));
                               VELTA_ASSIGN_OR_RETURN(s.email, r.opt_text(2));
                               VELTA_ASSIGN_OR_RETURN(s.name, r.opt_text(3));
                               VELTA_ASSIGN_OR_RETURN(s.unsubscribe_url, r.opt_text(4));
                               return s;
                           });
    });
}

// Succeeds without effect when no job has this id, as the number of changed rows is not looked at.
Result<> db_set_newsletter_total(Db& db, std::string_view job_id, std::int64_t total) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("UPDATE newsletter_jobs SET total = ?2 WHERE id = ?1", {job_id, total}));
        return ok();
    });
}

// Returns true if the job took the step, and false if it does not exist or its current status does
// not allow it. A status without predecessors is an invalid error, and the database is not
// touched. The error column is always overwritten, so passing none clears an earlier message, for
// example when a paused job runs again.
Result<bool> db_set_newsletter_job_status(Db& db, std::string_view job_id, std::string_view status,
                                          std::optional<std::string_view> error) {
    const auto from = predecessors(status);
    if (from.empty()) return AppError::invalid(fmt::format("statut d'envoi inconnu : {}", status));
    return db.with_connection([&](Connection& c) -> Result<bool> {
        // One statement: the test of the current status and the change are atomic.
        VELTA_ASSIGN_OR_RETURN(
            auto n, c.execute("UPDATE newsletter_jobs SET status = ?2, error = ?3, "
                              "updated_at = strftime('%s','now') WHERE id = ?1 AND status IN (?4, ?5)",
                              {job_id, status, error, from[0], from.size() > 1 ? from[1] : from[0]}));
        return n != 0;
    });
}

// Records the outcome for one recipient and raises either the sent or the failed counter. Both
// writes share one transaction, so the counters stay in step with the rows of newsletter_done. The
// parameter is called ok_ because the name ok would hide the ok() function used in the body.
Result<> db_record_newsletter_result(Db& db, std::string_view job_id, std::string_view subscriber_id, bool ok_,
                                     std::optional<std::string_view> message_id) {
    return db.with_connection([&](Connection& c) -> Result<> {
        return with_deferred_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(auto added, c.execute("INSERT OR IGNORE INTO newsletter_done (job_id, "
                                                         "subscriber_id, ok, message_id) VALUES (?1, ?2, ?3, ?4)",
                                                         {job_id, subscriber_id, ok_, message_id}));
            // A recipient already recorded changes nothing, so a repeated report is not counted
            // twice. The first result stands: a failure reported later as a success stays a
            // failure.
            if (added == 0) return ok();
            VELTA_TRY(c.execute(ok_ ? "UPDATE newsletter_jobs SET sent = sent + 1, updated_at = "
                                      "strftime('%s','now') WHERE id = ?1"
                                    : "UPDATE newsletter_jobs SET failed = failed + 1, updated_at = "
                                      "strftime('%s','now') WHERE id = ?1",
                                {job_id}));
            return ok();
        });
    });
}

// Finds the job, recipient, account and list behind the Message-ID of a sent mail. Failed sends
// are left out by `ok = 1`, and the join requires the job to exist still; without a match the
// result is empty, not an error.
Result<std::optional<NewsletterSentMessage>> db_newsletter_sent_message(Db& db, std::string_view message_id) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt(
            "SELECT d.job_id, d.subscriber_id, j.account_id, j.list_id FROM newsletter_done d "
            "JOIN newsletter_jobs j ON j.id = d.job_id WHERE d.message_id = ?1 AND d.ok = 1 LIMIT 1",
            {message_id}, [](const Row& r) -> Result<NewsletterSentMessage> {
                NewsletterSentMessage m;
                VELTA_ASSIGN_OR_RETURN(m.job_id, r.text(0));
                VELTA_ASSIGN_OR_RETURN(m.subscriber_id, r.text(1));
                VELTA_ASSIGN_OR_RETURN(m.account_id, r.text(2));
                VELTA_ASSIGN_OR_RETURN(m.list_id, r.text(3));
                return m;
            });
    });
}

}  // namespace velta::storage
