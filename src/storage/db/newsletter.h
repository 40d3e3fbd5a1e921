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
