#pragma once
// The background side of a list-sending job: one message per active
// subscriber, paced, each result recorded so that a pause, a restart or a
// resume never writes to a subscriber twice; "newsletter:progress" after
// each; a summary copy in the account's sent mail at the end.
//
// Every status change goes through db_set_newsletter_job_status, which
// moves a job only along the allowed transitions; a change that did not
// apply (the user cancelled meanwhile) changes nothing else, so a cancelled
// job stays cancelled even when the run fails afterwards.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "json/value.h"
#include "records/reports.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::storage {
class Db;
}

namespace velta::commands {

inline constexpr std::chrono::seconds kNewsletterPace{3};
// Access tokens live about an hour; a long run takes fresh credentials this often.
inline constexpr std::chrono::minutes kNewsletterCredentialRefresh{30};

// Takes one page of active subscribers; an error ends the paging.
using SubscriberPageSink = std::function<Task<Result<Unit>>(std::vector<json::Value> page)>;

// The list record; its active subscribers go to `on_page` 500 at a time
// (one client), so a large list is never held whole.
Task<Result<json::Value>> fetch_list_paging_subscribers(const app::AppHandle& app, app::AppState& state,
                                                        std::string list_id, SubscriberPageSink on_page);

// One task per job: a second spawn while the task lives starts no other;
// the live task goes on, or, when it was already ending after a pause,
// runs the job again before it leaves.
void spawn_newsletter_job(const app::AppHandle& app, std::string job_id);
// One run; an error pauses the job (when it is still running). A zero pace
// sends back to back without waiting on the clock (the benchmark's run).
Task<Result<Unit>> send_newsletter_job(const app::AppHandle& app, std::string job_id,
                                       std::chrono::milliseconds pace = kNewsletterPace);
void emit_newsletter_progress(const app::AppHandle& app, const NewsletterJob& job);

// The start-up step, on the thread that opened the database (it blocks):
// every job left running gets its task again; unreadable jobs resume nothing.
void resume_newsletter_jobs(const app::AppHandle& app, storage::Db& db);

}  // namespace velta::commands
