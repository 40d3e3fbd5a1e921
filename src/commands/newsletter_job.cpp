/*
 * Runs list-sending jobs in the background, with the database as the meeting point between a job's
 * task and the commands that change its status. spawn_newsletter_job keeps one task per job; the
 * task runs send_newsletter_job, turns an error into a pause, clears the job's queue and then
 * decides under a lock whether to leave or run again. A run first copies the active subscribers
 * into the queue, then reads them back in pages and sends one message at a time. The status is
 * read before each message and the result recorded after it, so a stopped run can be taken up
 * later.
 */
#include "commands/newsletter_job.h"

#include <map>
#include <mutex>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/list_commands.h"
#include "commands/mail_env.h"
#include "core/log.h"
#include "core/message_id.h"
#include "core/task_handle.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "lists/newsletter_message.h"
#include "mail/imap/sent_copy.h"
#include "mail/pop3_sync/local_sent_copy.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/smtp/transport.h"
#include "storage/db/accounts.h"
#include "storage/db/newsletter.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::lists::newsletter";

// The live task of each job, and whether the job was started again while it
// lived: a task that saw a pause may be on its way out, so it looks before
// it leaves.
struct ActiveTasks {
    // Guards the map alone. It is held for short lookups and never across a co_await.
    std::mutex mu;
    // A key is present from the spawn until the task decides to leave. False means nothing new was
    // asked; true means a spawn arrived while the task lived.
    std::map<std::string, bool> started_again;
};
// The static is built once, on the first call, and shared by the tasks of all jobs; callers take
// mu before they touch the map.
ActiveTasks& active_newsletter_tasks() {
    static ActiveTasks tasks;
    return tasks;
}

// The result is a snapshot that a command may outdate at once, so the run reads the job again
// wherever the present status or count matters.
Task<Result<NewsletterJob>> read_job(const MailEnv& env, std::string id) {
    auto reading = on_database(env, [id](storage::Db& db) { return storage::db_get_newsletter_job(db, id); });
    co_return co_await std::move(reading);
}

// True means the change was applied, false that the job's present status did not allow it. False
// is not an error: callers take it as the sign that a pause or cancel came first and must stand.
Task<Result<bool>> set_status(const MailEnv& env, std::string id, std::string status, std::optional<std::string> error) {
    auto writing = on_database(env, [id, status, error](storage::Db& db) {
        // The view points into the closure's own copy of the error text, which lives through the
        // call that reads it.
        return storage::db_set_newsletter_job_status(db, id, status, error ? std::optional<std::string_view>(*error)
                                                                          : std::nullopt);
    });
    co_return co_await std::move(writing);
}

// Reads the row again so that the event carries the stored status and counts. A failed read drops
// this one event and does not disturb the run.
Task<void> emit_current(const app::AppHandle& app, const MailEnv& env, std::string id) {
    auto reading = read_job(env, id);
    auto job = co_await std::move(reading);
    if (job.ok()) emit_newsletter_progress(app, *job);
}

Result<mail::OutgoingTransport> transport_for(const Account& account, const LoginSecret& secret, const MailEnv& env) {
    std::optional<std::string> pin;
    // An account without an id passes no pin at all instead of an empty one.
    if (!account.id.empty()) pin = account.id;
    // The secret is copied because the caller keeps its own. The account's allow_invalid_certs
    // flag counts only without OAuth: an OAuth account with the flag set still passes false.
    return mail::smtp_transport(account.smtp_host, account.smtp_port, account.smtp_security, account.email,
                                copy_secret(secret), account.allow_invalid_certs && account.auth_method != AuthMethod::Oauth,
                                env.smtp, pin);
}

// Either a typed sign-in refusal or the SMTP reply code 535, looked for anywhere in the text,
// counts. The answer only decides whether the run tries once more with fresh credentials.
bool authentication_failure(const AppError& e) {
    return e.sign_in_refusal() != nullptr || e.inner().find("535") != std::string::npos;
}

// Runs after the job is marked done, so each failure here is dropped: the job stays done without
// its copy. The copy is built like a normal message but goes to storage, not to a recipient.
Task<void> keep_summary_copy(const app::AppHandle& app, const MailEnv& env, const Account& account,
                             const NewsletterJob& job, const lists::ListSendingValues& values, const json::Value& list) {
    // The job passed in was read before the first message, so its sent count is old; the row is
    // read again for the final figure, and a failed read gives 0.
    auto reading = read_job(env, job.id);
    auto now = co_await std::move(reading);
    const std::int64_t count = now.ok() ? now->sent : 0;
    const std::string address = lists::json_text_member(list, "senderAddress").value_or(account.email);
    NewEmail e;
    e.to = {lists::format_recipient(address, lists::newsletter_summary_name(values.list_name))};
    e.subject = job.subject;
    e.body_text = lists::newsletter_summary_body(job.body_text, count, values.list_name);
    auto built = mail::build_outgoing_message_with_id(account, e, std::nullopt, {});
    if (!built.ok()) co_return;
    std::string raw = built->serialize();
    // An account that does not use IMAP gets the copy in the local database; an IMAP account gets
    // it on the server, which needs a sign-in and so credentials.
    if (account.protocol != IncomingProtocol::Imap) {
        const std::string id = account.id;
        auto keeping = on_database(env, [id, raw](storage::Db& db) -> Result<Unit> {
            (void)mail::cache_local_sent_copy(db, id, raw);
            return Unit{};
        });
        (void)co_await std::move(keeping);
        co_return;
    }
    auto secret_for = env.credentials(account);
    auto secret = co_await std::move(secret_for);
    if (!secret.ok()) co_return;
    auto copying = imap::imap_copy_to_sent(env.tls, account, *secret, built->header("Message-ID").value_or(""), std::move(raw));
    (void)co_await std::move(copying);
    (void)app;
}

// Whether the task leaves: yes unless the job was started again meanwhile
// and is running now (a pause then a resume while the task was ending).
Task<bool> leave_newsletter_task(const app::AppHandle& app, const std::string& job_id) {
    // Takes at most one status read per restart request. Example: a task sees "paused" and ends
    // its run, then a resume spawns and sets the flag to true; here the flag goes back to false,
    // the status reads "running", and the task runs again. If the status is "done" instead, the
    // next turn finds false and leaves.
    for (;;) {
        {
            // The check and the erase share one lock. Were they apart, a spawn in between would
            // mark a task that is already leaving, and the job would stay "running" with no task.
            std::lock_guard lock(active_newsletter_tasks().mu);
            auto it = active_newsletter_tasks().started_again.find(job_id);
            if (it == active_newsletter_tasks().started_again.end() || !it->second) {
                active_newsletter_tasks().started_again.erase(job_id);
                co_return true;
            }
            // Reset before the status is read, so a spawn that arrives during the read sets it
            // again and earns another turn.
            it->second = false;
        }
        app::AppState* state = app.state();
        // With no application state the status can't be read; the flag is false by now, so the
        // next turn leaves unless another spawn came.
        if (!state) continue;
        const MailEnv env = mail_env(app, *state);
        auto reading = read_job(env, job_id);
        auto job = co_await std::move(reading);
        if (job.ok() && job->status == "running") co_return false;
    }
}

// One run with its aftermath. A run that stopped because of a pause or cancel returns success, so
// only real errors reach the pause below.
Task<void> run_newsletter_job_once(const app::AppHandle& app, std::string job_id) {
    auto running = send_newsletter_job(app, job_id);
    auto outcome = co_await std::move(running);
    if (!outcome.ok()) {
        if (app::AppState* state = app.state()) {
            const MailEnv env = mail_env(app, *state);
            log::warn(kLog, "newsletter {} en pause : {}", job_id, outcome.error().text());
            // Only a job still running is paused: a cancel or pause made meanwhile stands.
            auto pausing = set_status(env, job_id, "paused", outcome.error().text());
            auto paused = co_await std::move(pausing);
            // The event goes out only when the pause was applied; otherwise the command that
            // changed the status first has the last word.
            if (paused.ok() && *paused) {
                auto emitting = emit_current(app, env, job_id);
                co_await std::move(emitting);
            }
        }
    }
    if (app::AppState* state = app.state()) {
        // The copy of the list serves one run; the next one copies it again.
        const MailEnv env = mail_env(app, *state);
        // Done after success, pause and error alike, and before the task decides to leave, so a
        // repeated run starts from an empty queue.
        auto clearing = on_database(env, [job_id](storage::Db& db) { return storage::db_clear_newsletter_queue(db, job_id); });
        (void)co_await std::move(clearing);
    }
}

// The app handle is kept by reference for the task's whole life, so it must outlive every detached
// job; job_id is the task's own copy.
Task<void> newsletter_job_task(const app::AppHandle& app, std::string job_id) {
    for (;;) {
        auto once = run_newsletter_job_once(app, job_id);
        co_await std::move(once);
        auto leaving = leave_newsletter_task(app, job_id);
        if (co_await std::move(leaving)) co_return;
    }
}

}  // namespace

void emit_newsletter_progress(const app::AppHandle& app, const NewsletterJob& job) {
    (void)app.emit("newsletter:progress", json::to_text(job));
}

Task<Result<json::Value>> fetch_list_paging_subscribers(const app::AppHandle& app, app::AppState& state,
                                                        std::string list_id, SubscriberPageSink on_page) {
    auto resolving = lists_endpoint(app, state);
    auto ep = co_await std::move(resolving);
    if (!ep.ok()) co_return std::move(ep).error();
    const lists::ListsContext ctx = lists_context(app, state);
    const http::Client client = lists::lists_http_client(ctx);
    // The id is checked before it becomes part of a request path; a refused id ends the call
    // before the list is asked for.
    auto id = lists::lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    auto getting = lists::lists_call_json(ctx, client, lists::lists_request("GET", *ep, "/v1/lists/" + *id));
    auto list = co_await std::move(getting);
    if (!list.ok()) co_return std::move(list).error();
    std::uint32_t offset = 0;
    // Each page is handed over and awaited before the next is requested, so a slow sink slows the
    // paging and one page at a time is in memory. pages starts at 1 and counts the page being
    // read.
    for (std::uint32_t pages = 1;; ++pages) {
        auto paging = lists::lists_call_json(
            ctx, client,
            lists::lists_request("GET", *ep, "/v1/lists/" + *id + "/subscribers",
                                 {{"status", "active"},
                                  {"limit", std::to_string(lists::kSubscriberPageSize)},
                                  {"offset", std::to_string(offset)}}));
        auto reply = co_await std::move(paging);
        if (!reply.ok()) co_return std::move(reply).error();
        lists::SubscriberPage page = lists::read_subscriber_page(std::move(*reply));
        // Advances by the items received, not by the size asked for: replies of 500, 500 and 20
        // items move the offset from 0 to 500, 1000 and 1020. The size and the decision to go on
        // are taken before the items are moved into the sink.
        offset += static_cast<std::uint32_t>(page.items.size());
        const bool more = lists::another_subscriber_page(offset, page, pages);
        auto taking = on_page(std::move(page.items));
        auto taken = co_await std::move(taking);
        if (!taken.ok()) co_return std::move(taken).error();
        if (!more) break;
    }
    co_return std::move(*list);
}

void spawn_newsletter_job(const app::AppHandle& app, std::string job_id) {
    {
        std::lock_guard lock(active_newsletter_tasks().mu);
        // The entry is made before the task starts, so of two spawns at the same moment just one
        // inserts and goes on to start a task. The other finds the key and sets the flag.
        auto [it, inserted] = active_newsletter_tasks().started_again.try_emplace(job_id, false);
        if (!inserted) {
            it->second = true;  // the live task carries on, or runs again before it leaves
            return;
        }
    }
    spawn_detached(app.executor(), newsletter_job_task(app, std::move(job_id)));
}

// Returns success both when the list is finished and when the status is no longer "running"; an
// error means the run could not go on. Whatever was recorded before an error stays recorded.
Task<Result<Unit>> send_newsletter_job(const app::AppHandle& app, std::string job_id, std::chrono::milliseconds pace) {
    app::AppState* state = app.state();
    if (!state) co_return AppError::message("application state not ready");
    const MailEnv env = mail_env(app, *state);
    auto reading = read_job(env, job_id);
    auto job = co_await std::move(reading);
    if (!job.ok()) co_return std::move(job).error();
    auto loading = lists_account(app, *state, job->account_id);
    auto account = co_await std::move(loading);
    if (!account.ok()) co_return std::move(account).error();
    // The subscribers still to serve are copied into the store first and
    // read back a page at a time: a list of any size stays out of memory,
    // and one the service pages while it changes serves each member once.
    auto clearing = on_database(env, [job_id](storage::Db& db) { return storage::db_clear_newsletter_queue(db, job_id); });
    // A process that stopped in the middle of a run leaves its rows behind; they must go before
    // the list is copied again.
    auto cleared = co_await std::move(clearing);
    if (!cleared.ok()) co_return std::move(cleared).error();
    std::int64_t pending = 0;
    auto fetching = fetch_list_paging_subscribers(
        app, *state, job->list_id, [&env, &pending, job_id](std::vector<json::Value> page) -> Task<Result<Unit>> {
            std::vector<storage::QueuedSubscriber> rows;
            rows.reserve(page.size());
            for (const auto& s : page) {
                auto id = lists::json_text_member(s, "id");
                // A subscriber without an id is left out, since its result could not be recorded
                // and a later run could not tell that it was served.
                if (!id) continue;
                rows.push_back({0, std::move(*id), lists::json_text_member(s, "email"), lists::json_text_member(s, "name"),
                                lists::json_text_member(s, "unsubscribeUrl")});
            }
            auto queuing = on_database(env, [job_id, rows = std::move(rows)](storage::Db& db) {
                return storage::db_queue_newsletter_subscribers(db, job_id, rows);
            });
            auto queued = co_await std::move(queuing);
            if (!queued.ok()) co_return std::move(queued).error();
            // Adds the number the store reports, not the size of the page, because the two can
            // differ.
            pending += *queued;
            co_return Unit{};
        });
    auto list = co_await std::move(fetching);
    if (!list.ok()) co_return std::move(list).error();
    auto counting = on_database(env, [job_id](storage::Db& db) { return storage::db_newsletter_done_count(db, job_id); });
    auto done = co_await std::move(counting);
    if (!done.ok()) co_return std::move(done).error();
    // A resumed job keeps its full size: with 400 results on record and 600 subscribers queued,
    // the total is 1000, not 600. It is stored and emitted before the first message.
    const std::int64_t total = pending + *done;
    auto totalling = on_database(env, [job_id, total](storage::Db& db) { return storage::db_set_newsletter_total(db, job_id, total); });
    auto totalled = co_await std::move(totalling);
    if (!totalled.ok()) co_return std::move(totalled).error();
    auto first_emit = emit_current(app, env, job_id);
    co_await std::move(first_emit);

    auto values = lists::list_sending_values(*list, job->list_name, account->email);
    // The message headers and body are built from these values, so a list without them ends the
    // run before a connection is set up.
    if (!values) co_return AppError::message(lists::list_without_list_id_text());
    auto secret_for = env.credentials(*account);
    auto secret = co_await std::move(secret_for);
    if (!secret.ok()) co_return std::move(secret).error();
    auto transport = transport_for(*account, *secret, env);
    if (!transport.ok()) co_return std::move(transport).error();
    SteadyTime credentials_at = app.clock().steady_now();
    // A long run outlives an OAuth access token: fresh credentials, fresh connections.
    auto renew = [&]() -> Task<Result<Unit>> {
        auto again = env.credentials(*account);
        auto fresh = co_await std::move(again);
        if (!fresh.ok()) co_return std::move(fresh).error();
        // The new transport is built before the old one is shut down, so a failed renewal leaves
        // the old one in place. credentials_at moves only after the swap.
        auto rebuilt = transport_for(*account, *fresh, env);
        if (!rebuilt.ok()) co_return std::move(rebuilt).error();
        transport->shutdown();
        *transport = std::move(*rebuilt);
        credentials_at = app.clock().steady_now();
        co_return Unit{};
    };

    std::int64_t after = 0;
    for (;;) {
        // Pages by the last row seen, not by an offset, and therefore relies on rows in ascending
        // order. An empty page ends the loop.
        auto paging = on_database(env, [job_id, after](storage::Db& db) {
            return storage::db_newsletter_queue_page(db, job_id, after, lists::kSubscriberPageSize);
        });
        auto queue_page = co_await std::move(paging);
        if (!queue_page.ok()) {
            transport->shutdown();
            co_return std::move(queue_page).error();
        }
        if (queue_page->empty()) break;
        // Moved on before the page is worked through, so a subscriber skipped below is not read
        // again in this run.
        after = queue_page->back().row;
        for (const storage::QueuedSubscriber& s : *queue_page) {
            // Read once per subscriber, so a pause or cancel takes effect before the next message,
            // not at the end of the page.
            auto checking = read_job(env, job_id);
            auto current = co_await std::move(checking);
            if (!current.ok()) {
                transport->shutdown();
                co_return std::move(current).error();
            }
            if (current->status != "running") {
                transport->shutdown();
                co_return Unit{};
            }
            const std::optional<std::string> sid = s.id;
            const auto& email = s.email;
            const auto& url = s.unsubscribe_url;
            // The body and the list headers both need the unsubscribe link, so nothing is sent
            // without one.
            if (!email || !url) continue;
            NewEmail e;
            e.to = {lists::format_recipient(*email, s.name)};
            e.subject = job->subject;
            e.body_text = lists::newsletter_body(job->body_text, values->list_name, *url);
            mail::OutgoingExtras extras;
            extras.extra_headers = lists::newsletter_list_headers(values->list_id_header, *url, values->command_address);
            extras.sender_name = values->sender_name;
            extras.reply_to = values->reply_to;
            auto built = mail::build_outgoing_message_with_id(*account, e, extras, {});
            // A message that can't be built concerns one subscriber: it is recorded as failed and
            // the run goes on, without the pause between messages because nothing was sent.
            if (!built.ok()) {
                log::warn(kLog, "newsletter {} : exemplaire invalide ({})", job_id, built.error().text());
                auto recording = on_database(env, [job_id, sid](storage::Db& db) {
                    return storage::db_record_newsletter_result(db, job_id, *sid, false);
                });
                auto recorded = co_await std::move(recording);
                if (!recorded.ok()) {
                    transport->shutdown();
                    co_return std::move(recorded).error();
                }
                continue;
            }
            // Checked between messages, so the connection is not replaced during a send. At 30
            // minutes or more since the last renewal the credentials are taken again; a failure
            // ends the run.
            if (app.clock().steady_now() - credentials_at >= kNewsletterCredentialRefresh) {
                auto renewing = renew();
                auto renewed = co_await std::move(renewing);
                if (!renewed.ok()) {
                    transport->shutdown();
                    co_return std::move(renewed).error();
                }
            }
            auto sending = transport->send_message(*built);
            auto sent = co_await std::move(sending);
            if (!sent.ok() && authentication_failure(sent.error())) {
                // Once with fresh credentials before the job pauses.
                auto renewing = renew();
                auto renewed = co_await std::move(renewing);
                // When the renewal fails, sent keeps the first refusal, and that text is what the
                // job reports.
                if (renewed.ok()) {
                    auto resending = transport->send_message(*built);
                    sent = co_await std::move(resending);
                }
            }
            const std::string message_id = normalize_message_id(built->header("Message-ID").value_or(""));
            bool ok_ = sent.ok();
            if (!ok_) {
                const std::string text = sent.error().text();
                // A refusal of this one recipient is recorded as a failure and the run continues.
                // Any other error would likely meet the next message too, so the run stops with no
                // result for this subscriber, who is still to be served on a resume.
                if (!lists::is_recipient_refusal(text)) {
                    transport->shutdown();
                    co_return AppError::smtp(std::string(localized("envoi interrompu par le serveur : ",
                                                                   "sending interrupted by the server: ",
                                                                   "Versand vom Server unterbrochen: ")) + text);
                }
                log::info(kLog, "newsletter {} : un destinataire refusé ({})", job_id, text);
            }
            auto recording = on_database(env, [job_id, sid, ok_, message_id](storage::Db& db) {
                // The Message-ID is stored only for a message that was accepted and has one.
                return storage::db_record_newsletter_result(
                    db, job_id, *sid, ok_, ok_ && !message_id.empty() ? std::optional<std::string_view>(message_id) : std::nullopt);
            });
            auto recorded = co_await std::move(recording);
            // The message may already be out, so a result that can't be stored ends the run at
            // once instead of adding more unrecorded messages.
            if (!recorded.ok()) {
                transport->shutdown();
                co_return std::move(recorded).error();
            }
            auto emitting = emit_current(app, env, job_id);
            co_await std::move(emitting);
            // Waits after a refusal as after a success, and after the last message too.
            if (pace.count() > 0) {
                auto timer = app.clock().make_timer(app.executor());
                auto waiting = timer->wait_until(app.clock().steady_now() + pace);
                co_await std::move(waiting);
            }
        }
    }
    transport->shutdown();

    auto finishing = set_status(env, job_id, "done", std::nullopt);
    auto finished = co_await std::move(finishing);
    if (!finished.ok()) co_return std::move(finished).error();
    if (!*finished) co_return Unit{};  // paused or cancelled during the last wait: that stands
    // Comes after the change to "done", so a job cancelled at the last moment gets no summary
    // copy.
    auto summary = keep_summary_copy(app, env, *account, *job, *values, *list);
    co_await std::move(summary);
    auto last_emit = emit_current(app, env, job_id);
    co_await std::move(last_emit);
    co_return Unit{};
}

// Only starts the tasks; each reads its job again when it runs, so a status changed in between is
// respected before any message goes out.
void resume_newsletter_jobs(const app::AppHandle& app, storage::Db& db) {
    auto jobs = storage::db_running_newsletter_jobs(db);
    if (!jobs.ok()) return;
    for (const auto& j : *jobs) spawn_newsletter_job(app, j.id);
}

}  // namespace velta::commands
