/*
 * Starts newsletter jobs, lists them, and pauses, resumes or cancels them. A job lives as a
 * database row, and the sending task is given just its id. Starting checks the subject, the
 * account and the list before it inserts the row and spawns the task. The other three changes
 * share steer, which writes a new status and answers with the row read back; of these, only
 * resuming spawns a task again.
 */
#include "commands/newsletter_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/list_commands.h"
#include "commands/mail_env.h"
#include "commands/newsletter_job.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "json/convert.h"
#include "lists/lists_client.h"
#include "storage/db/newsletter.h"

namespace velta::commands {

namespace {

// Keeps a reference to env across the await, so the caller must hold env until the task has ended;
// the id is copied into the job for the pool.
Task<Result<NewsletterJob>> job_of(const MailEnv& env, std::string id) {
    auto reading = on_database(env, [id](storage::Db& db) { return storage::db_get_newsletter_job(db, id); });
    co_return co_await std::move(reading);
}

// The bool tells whether the status was changed. False is no error: the stored status did not
// allow the move, and steer decides what to answer.
Task<Result<bool>> move_job(const MailEnv& env, std::string id, std::string status) {
    auto writing = on_database(env, [id, status](storage::Db& db) {
        return storage::db_set_newsletter_job_status(db, id, status, std::nullopt);
    });
    co_return co_await std::move(writing);
}

// Reads the job, tries the one move, answers the job as it is now. A move
// that does not apply (another status) answers the job unchanged, or
// `refused` when given.
Task<void> steer(app::AppHandle& app, platform::Invocation& call, std::string to, bool spawn,
                 std::optional<std::string> refused) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto id = read_arg_or_answer<std::string>(call, "jobId");
    if (!id) co_return;
    const MailEnv env = mail_env(app, *state);
    // This first read serves only to report a failure before anything is written; its value is not
    // used, since the job is read again after the move.
    auto reading = job_of(env, *id);
    auto job = co_await std::move(reading);
    if (!job.ok()) co_return answer_error(call.resolver, job.error());
    auto moving = move_job(env, *id, to);
    auto moved = co_await std::move(moving);
    if (!moved.ok()) co_return answer_error(call.resolver, moved.error());
    // Only resuming passes a refusal, so a pause or cancel that changes nothing goes on to answer
    // the job.
    if (!*moved && refused) co_return answer_error(call.resolver, AppError::invalid(*refused));
    // Tied to a move that took place: a resume that changes nothing must not start another task
    // for the same job.
    if (*moved && spawn) spawn_newsletter_job(app, *id);
    // Read again because the answer must show the status after the move, which the first read
    // cannot.
    auto again = job_of(env, *id);
    auto now = co_await std::move(again);
    answer(call.resolver, now);
}

}  // namespace

Task<void> newsletter_start(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto list_id = read_arg_or_answer<std::string>(call, "listId");
    if (!list_id) co_return;
    auto subject = read_arg_or_answer<std::string>(call, "subject");
    if (!subject) co_return;
    auto body = read_arg_or_answer<std::string>(call, "bodyText");
    if (!body) co_return;
    // The trimmed form is both tested and stored: "  News " becomes "News", and a subject of
    // spaces alone is refused.
    const std::string trimmed(trim_unicode_whitespace(*subject));
    if (trimmed.empty())
        co_return answer_error(call.resolver, AppError::invalid(std::string(localized(
                                                  "ajoutez un objet à la newsletter", "add a subject to the newsletter",
                                                  "Fügen Sie dem Newsletter einen Betreff hinzu"))));
    // Only a failure matters here; the account itself is not used further, and the job records its
    // id.
    auto loading = lists_account(app, *state, *account_id);
    auto account = co_await std::move(loading);
    if (!account.ok()) co_return answer_error(call.resolver, account.error());
    // Counted page by page, none of them kept: the job copies the list itself.
    std::int64_t subscribers = 0;
    // The callback adds to a local of this coroutine, which stays alive until the await below
    // ends. Pages of 100, 100 and 37 entries give 237. The call's own result carries the list's
    // members, read below.
    auto fetching = fetch_list_paging_subscribers(app, *state, *list_id,
                                                  [&subscribers](std::vector<json::Value> page) -> Task<Result<Unit>> {
                                                      subscribers += static_cast<std::int64_t>(page.size());
                                                      co_return Unit{};
                                                  });
    auto fetched = co_await std::move(fetching);
    if (!fetched.ok()) co_return answer_error(call.resolver, fetched.error());
    // A missing or null member lets the start go on; any other value stops it.
    if (const json::Value* s = fetched->find("suspended"); s && !s->is_null())
        co_return answer_error(call.resolver,
                               AppError::invalid(std::string(localized(
                                   "cette liste est suspendue par Tarnwick : envoi impossible",
                                   "this list has been suspended by Tarnwick: sending is not possible",
                                   "Diese Liste wurde von Tarnwick gesperrt: Versand nicht möglich"))));
    // Refused before a job is created, so no row is ever inserted here with a total of zero.
    if (subscribers == 0)
        co_return answer_error(call.resolver, AppError::invalid(std::string(localized(
                                                  "cette liste n'a encore aucun abonné inscrit",
                                                  "this list has no subscribers yet",
                                                  "Diese Liste hat noch keine Abonnenten"))));
    auto uuid = new_uuid_v4();
    if (!uuid.ok()) co_return answer_error(call.resolver, uuid.error());
    NewsletterJob job;
    job.id = std::move(*uuid);
    job.account_id = *account_id;
    job.list_id = *list_id;
    // A list without a usable name gets a generic word in the user's language.
    job.list_name = lists::json_text_member(*fetched, "name")
                        .value_or(std::string(localized("liste", "list", "Liste")));
    // Only the subject is checked and trimmed; the body is kept as received, even when empty.
    job.subject = trimmed;
    job.body_text = std::move(*body);
    job.status = "running";
    job.total = subscribers;
    // One clock reading sets both times, so a new job starts with them equal.
    job.created_at = job.updated_at = app.clock().unix_seconds();
    const MailEnv env = mail_env(app, *state);
    // The lambda copies the job, which is still needed for the spawn and the answer.
    auto inserting = on_database(env, [job](storage::Db& db) { return storage::db_insert_newsletter_job(db, job); });
    auto inserted = co_await std::move(inserting);
    if (!inserted.ok()) co_return answer_error(call.resolver, inserted.error());
    // Comes after the insert has succeeded: the task gets no more than the id, so the row has to
    // be there first.
    spawn_newsletter_job(app, job.id);
    // Answers the record built above without reading it back, so it shows the job as inserted.
    answer_value(call.resolver, job);
}

Task<void> newsletter_jobs(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // The resolver is moved into the database job, which answers later; call.resolver must not be
    // used after this.
    answer_with_database(app, *state, std::move(call.resolver),
                         [](storage::Db& db) { return storage::db_list_newsletter_jobs(db); });
    co_return;
}

// Only the stored status is changed; nothing here signals a running task directly.
Task<void> newsletter_pause(app::AppHandle& app, platform::Invocation& call) {
    co_await steer(app, call, "paused", false, std::nullopt);
}

// Unlike pause and cancel, this reports an error when the move does not apply, and it spawns the
// task anew when it does.
Task<void> newsletter_resume(app::AppHandle& app, platform::Invocation& call) {
    co_await steer(app, call, "running", true,
                   std::string(localized("cet envoi n'est pas en pause", "this send is not paused",
                                         "Dieser Versand ist nicht pausiert")));
}

// Like pausing, cancelling a job whose status does not allow it is answered with the unchanged
// job, not an error.
Task<void> newsletter_cancel(app::AppHandle& app, platform::Invocation& call) {
    co_await steer(app, call, "cancelled", false, std::nullopt);
}

}  // namespace velta::commands
