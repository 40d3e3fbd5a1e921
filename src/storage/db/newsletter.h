#pragma once
// Durable records of list-sending jobs and of the subscribers each job has
// dealt with, so that a resumed job never writes to a subscriber twice.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/reports.h"
#include "storage/db.h"

namespace velta::storage {

Result<> db_insert_newsletter_job(Db& db, const NewsletterJob& job);
// A missing job is the not-found kind ("envoi " / "mailing " / "Versand " and the id).
Result<NewsletterJob> db_get_newsletter_job(Db& db, std::string_view id);
// The 20 most recently created, of all accounts.
Result<std::vector<NewsletterJob>> db_list_newsletter_jobs(Db& db);
Result<std::vector<NewsletterJob>> db_running_newsletter_jobs(Db& db);
// Whether the account has any list-sending job, however old.
Result<bool> db_account_has_newsletter_jobs(Db& db, std::string_view account_id);
Result<std::set<std::string>> db_newsletter_done_ids(Db& db, std::string_view job_id);
Result<std::int64_t> db_newsletter_done_count(Db& db, std::string_view job_id);

// A subscriber a run has yet to serve, as the lists service gave it. `row`
// orders the queue: pages are read after the last row seen.
struct QueuedSubscriber {
    std::int64_t row = 0;
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> unsubscribe_url;
};
// Empties the job's queue (a new run copies the list again).
Result<> db_clear_newsletter_queue(Db& db, std::string_view job_id);
// Queues, in one transaction, the subscribers the job has not dealt with
// yet and has not queued already; answers how many were added.
Result<std::int64_t> db_queue_newsletter_subscribers(Db& db, std::string_view job_id,
                                                     const std::vector<QueuedSubscriber>& subscribers);
// Up to `limit` queued subscribers after row `after`, in row order.
Result<std::vector<QueuedSubscriber>> db_newsletter_queue_page(Db& db, std::string_view job_id, std::int64_t after,
                                                               std::int64_t limit);
Result<> db_set_newsletter_total(Db& db, std::string_view job_id, std::int64_t total);
// Moves the job to `status` only from a status that may lead there
// (running from paused; paused and done from running; cancelled from running
// or paused), so that two resumes never start two sending tasks. True when
// the job moved; false for an unknown job or one in another status.
Result<bool> db_set_newsletter_job_status(Db& db, std::string_view job_id, std::string_view status,
                                          std::optional<std::string_view> error);
// Counts a subscriber once, however often it is recorded. `message_id` (key
// form) is the message the subscriber was sent, kept for matching bounces.
Result<> db_record_newsletter_result(Db& db, std::string_view job_id, std::string_view subscriber_id, bool ok,
                                     std::optional<std::string_view> message_id = std::nullopt);

// The list message of that Message-ID (key form): which job sent it to whom.
struct NewsletterSentMessage {
    std::string job_id;
    std::string subscriber_id;
    std::string account_id;
    std::string list_id;
};
Result<std::optional<NewsletterSentMessage>> db_newsletter_sent_message(Db& db, std::string_view message_id);

}  // namespace velta::storage
