/*
 * Carries out list commands that arrive by mail. register_list_handoffs connects the mail engine
 * to this code; a batch then goes through spawn_list_command_mails into a queue, and
 * process_list_command_mails works it off as one round. A round loads the backlog, joins held and
 * new mails, checks each mail, posts its command to the lists service and finally stores the new
 * backlog with the mark. Only a mail whose raw message could not be fetched is held for a later
 * round; other outcomes are final.
 */
#include "commands/list_mail_command_task.h"

#include <algorithm>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/list_bounce_scan.h"
#include "commands/list_mail_command_backlog.h"
#include "commands/list_commands.h"
#include "commands/mail_env.h"
#include "core/ascii_case.h"
#include "core/serial_tasks.h"
#include "core/log.h"

#include <fmt/format.h>
#include "core/task_handle.h"
#include "json/writer.h"
#include "mail/delivery/list_bounce.h"
#include "mail/imap/message_fetch.h"
#include "mail/mime/mail_meta.h"
#include "mail/mime/parsed_message.h"
#include "message/own_provider_auth_results.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::lists::mail_commands";

// The provider is optional and is tested before it is read; an account without one is not a Google
// account here.
bool google_oauth(const Account& a) { return a.auth_method == AuthMethod::Oauth && a.provider && *a.provider == "google"; }

// Whether the provider's own Authentication-Results say DMARC failed.
bool dmarc_failed(const std::string& raw, const Account& account) {
    auto parsed = mail::parse_message(raw);
    // Only an explicit "fail" counts, in any ASCII case. A message that does not parse, or one
    // without a kept DMARC result, answers false.
    if (!parsed) return false;
    auto trusted = search::keep_auth_results_from_own_provider(mail::trusted_auth_results(parsed->headers), account.imap_host);
    return trusted && trusted->dmarc && ascii_iequals(*trusted->dmarc, "fail");
}

}  // namespace

Task<std::vector<lists::MailingList>> fetch_list_command_lists(const app::AppHandle& app) {
    auto& cache = lists::command_address_cache();
    // Freshness is measured on the steady clock, so changing the system time neither extends nor
    // ends the life of the cached lists.
    if (auto fresh = cache.fresh(app.clock().steady_now())) co_return std::move(*fresh);
    app::AppState* state = app.state();
    if (!state) co_return std::vector<lists::MailingList>{};
    auto resolving = lists_endpoint(app, *state);
    auto ep = co_await std::move(resolving);
    if (!ep.ok()) co_return std::vector<lists::MailingList>{};
    const lists::ListsContext ctx = lists_context(app, *state);
    const http::Client client = lists::lists_http_client(ctx);
    auto calling = lists::lists_call_json(ctx, client, lists::lists_request("GET", *ep, "/v1/lists"));
    auto reply = co_await std::move(calling);
    // A failed request falls back on what the cache still has, whereas an endpoint that cannot be
    // resolved gives an empty result.
    if (!reply.ok()) {
        log::warn(kLog, "adresses de commande des listes illisibles : {}", reply.error().text());
        co_return cache.any();
    }
    std::vector<lists::MailingList> found;
    if (const json::Value* items = reply->find("lists"); items && items->is_array())
        found = lists::collect_list_infos(items->as_array());
    // A successful answer is stored even when it holds no lists, so that the next caller can be
    // served from the cache as well.
    cache.store(app.clock().steady_now(), found);
    co_return found;
}

RawMessageFetch imap_raw_fetch(const app::AppHandle& app, const Account& account) {
    const app::AppHandle* handle = &app;
    // The captures live in the closure, not in the coroutine it starts, so the RawMessageFetch
    // must outlive each task it returns. process_list_command_mails ensures this by keeping it as
    // a by-value parameter. The account is copied; the application is only pointed to.
    return [handle, account](std::uint32_t uid) -> Task<Result<std::string>> {
        app::AppState* state = handle->state();
        if (!state) co_return AppError::message("application state not ready");
        const MailEnv env = mail_env(*handle, *state);
        auto secret_for = env.credentials(account);
        auto secret = co_await std::move(secret_for);
        if (!secret.ok()) co_return std::move(secret).error();
        // The fetch keeps references to its arguments across its waits: named, not temporaries.
        const std::string inbox = "INBOX";
        const std::vector<std::uint32_t> uids{uid};
        auto fetching = imap::imap_fetch_raw(env.tls, account, *secret, inbox, uids);
        auto raw = co_await std::move(fetching);
        if (!raw.ok()) co_return std::move(raw).error();
        // An empty fetch becomes an error, which keeps front() from being called on an empty
        // vector and makes the round treat the mail as one to try again.
        if (raw->empty()) co_return AppError::not_found(fmt::format("message uid={}", uid));
        co_return std::move(raw->front());
    };
}

Task<void> process_list_command_mails(const app::AppHandle& app, Account account, std::vector<EmailSummary> batch,
                                      mail::ListCommandMark mark, RawMessageFetch fetch_raw) {
    app::AppState* state = app.state();
    if (!state) co_return;
    auto fetching = fetch_list_command_lists(app);
    const std::vector<lists::MailingList> own = lists::lists_of_address(co_await std::move(fetching), account.email);
    // With no list belonging to this address the round ends before it touches the backlog, so
    // neither the held mails nor the mark change.
    if (own.empty()) co_return;
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    // Without the backlog nothing is forwarded: a round that cannot be
    // stored would leave the mark where it was, and the next catch-up would
    // forward the same commands again. The mark stays, so that catch-up
    // reads these mails again.
    Result<ListCommandBacklog> loaded = db.ok() ? Result<ListCommandBacklog>(ListCommandBacklog{})
                                                : Result<ListCommandBacklog>(db.error());
    if (db.ok()) {
        // The job takes a share of the database and a copy of the id, so nothing in it refers to
        // this frame while it runs on the pool.
        auto job = [handle = *db, id = account.id]() { return load_list_command_backlog(*handle, id); };
        loaded = co_await run_blocking(app.blocking(), std::move(job));
    }
    if (!loaded.ok()) {
        log::warn(kLog, "commandes par mail de {} remises à plus tard : {}", account.email, loaded.error().text());
        co_return;
    }
    const std::shared_ptr<storage::Db> handle = *db;
    ListCommandBacklog backlog = std::move(loaded).value();
    // A backlog of another UIDVALIDITY names other messages.
    if (backlog.uidvalidity && mark.uidvalidity && *backlog.uidvalidity != *mark.uidvalidity) backlog = {};
    // The held mails first, then the batch without what an earlier round handled
    // (a catch-up reads again from the mark, which stayed below the held ones).
    std::vector<HeldListCommand> work = backlog.held;
    // With `reached` 120 and UID 100 held, a batch of 100, 110 and 120 adds only 120: 100 is in
    // the work already and 110 was handled earlier. `work` grows as the loop runs, so a UID that
    // occurs twice in the batch is also taken once. An empty backlog filters nothing by `reached`.
    for (const auto& m : batch) {
        const bool held = std::any_of(work.begin(), work.end(), [&](const auto& h) { return h.mail.uid == m.uid; });
        if (held || (!backlog.empty() && m.uid < backlog.reached)) continue;
        work.push_back(HeldListCommand{m, 0});
    }
    ListCommandBacklog next;
    // When the mark brings no UIDVALIDITY the known one is carried over, so that a later round can
    // still notice that the UIDs have changed meaning.
    next.uidvalidity = mark.uidvalidity ? mark.uidvalidity : backlog.uidvalidity;
    // Progress never moves back within one UIDVALIDITY: 120 reached and a mark at 115 stay at 120.
    next.reached = std::max(backlog.reached, mark.next_uid);
    // A held entry that cannot be read stops nothing: kept as it was, not
    // forwarded, and the round goes on with the others.
    next.aside = std::move(backlog.aside);
    for (auto& entry : backlog.unreadable) {
        log::warn(kLog, "commande par mail en attente illisible sur {}, mise de côté : {}", account.email,
                  json::to_text(entry));
        next.aside.push_back(std::move(entry));
    }

    const lists::ListsContext ctx = lists_context(app, *state);
    for (auto& w : work) {
        const EmailSummary& m = w.mail;
        // The tests that need only the summary come first, so the raw message is fetched just for
        // mails that hold a command for a known list. A mail dropped by them is not held and
        // counts as handled.
        if (!m.subject || !m.from_addr) continue;
        // Mail from the account's own address is not taken as a command.
        if (ascii_iequals(*m.from_addr, account.email)) continue;
        auto command = lists::parse_list_mail_command(*m.subject);
        if (!command) continue;
        // `list` is used across the waits below, so `own` must stay unchanged for the whole loop;
        // it is const for that matter.
        const lists::MailingList* list = lists::choose_list(own, command->list_designation);
        if (!list) {
            log::info(kLog, "commande par mail sans liste désignée sur {}", account.email);
            continue;
        }
        // The sender is believed only when the provider's DMARC check did not fail.
        auto raw_fetch = fetch_raw(m.uid);
        auto raw = co_await std::move(raw_fetch);
        if (!raw.ok()) {
            log::warn(kLog, "commande par mail non vérifiée sur {} : {}", account.email, raw.error().text());
            // Held for the next round, unless it has had its tries: then the user learns it was not sent.
            if (++w.tries < kListCommandTries) {
                // With a limit of 5, the first four failures store the mail with tries 1 to 4 and
                // the fifth gives it up. It is copied, not moved, because `m` refers into `w`.
                next.held.push_back(w);
            } else {
                // A mail given up is not added to the held ones, so it no longer keeps the mark
                // back.
                log::warn(kLog, "commande par mail abandonnée sur {} après {} essais", account.email, w.tries);
                (void)app.emit("lists:mail_command", lists::mail_command_event(list->name, command->action, *m.from_addr,
                                                                               "error: " + raw.error().text()));
            }
            continue;
        }
        // A failed DMARC check ends the matter without an event: the mail is neither forwarded nor
        // tried again.
        if (dmarc_failed(*raw, account)) {
            log::info(kLog, "commande par mail ignorée sur {} : DMARC en échec", account.email);
            continue;
        }
        const std::string body = lists::mail_command_body(command->action, *m.from_addr,
                                                          lists::command_sender_name(m.from_name), m.message_id);
        std::string outcome;
        // The endpoint is resolved for each command, after the mail has been checked, so a round
        // without a valid command does not need it here.
        auto resolving = lists_endpoint(app, *state);
        auto ep = co_await std::move(resolving);
        // A missing endpoint, a rejected list id and a failed request all end up in `reply`, which
        // leaves one place below to report them. The empty value is replaced before it is read.
        Result<json::Value> reply = ep.ok() ? Result<json::Value>(json::Value()) : Result<json::Value>(ep.error());
        if (ep.ok()) {
            // The id becomes part of the request path, so only the checked form is used.
            auto id = lists::lists_check_identifier(list->id);
            if (!id.ok()) {
                reply = id.error();
            } else {
                const http::Client client = lists::lists_http_client(ctx);
                auto calling = lists::lists_call_json(
                    ctx, client, lists::lists_request("POST", *ep, "/v1/lists/" + *id + "/mail-command", {}, body));
                reply = co_await std::move(calling);
            }
        }
        if (reply.ok()) {
            outcome = lists::mail_command_outcome(*reply);
        } else {
            // The command is not held after a failed request; the user learns of it through the
            // "error: " outcome of the event instead.
            log::warn(kLog, "commande par mail pour la liste {} non transmise : {}", list->slug, reply.error().text());
            outcome = "error: " + reply.error().text();
        }
        (void)app.emit("lists:mail_command", lists::mail_command_event(list->name, command->action, *m.from_addr, outcome));
    }
    // Held mails were taken before the batch, so a new one can have a lower UID than an old one;
    // sorting restores the ascending order the backlog promises.
    std::sort(next.held.begin(), next.held.end(), [](const auto& a, const auto& b) { return a.mail.uid < b.mail.uid; });

    // `next` is moved into the job and must not be used afterwards. The store runs once, after the
    // last mail, so the mark never moves ahead while commands of this round are still open.
    auto job = [handle, id = account.id, next = std::move(next), mark]() {
        return store_list_command_round(*handle, id, next, mark);
    };
    const Result<> stored = co_await run_blocking(app.blocking(), std::move(job));
    if (!stored.ok()) log::warn(kLog, "dernier message traité non retenu : {}", stored.error().text());
}

void spawn_list_command_mails(const app::AppHandle& app, const Account& account, std::vector<EmailSummary> batch,
                              mail::ListCommandMark mark) {
    // A batch of such an account is dropped here, before the queue, and leaves no backlog.
    if (google_oauth(account)) return;
    app::AppState* state = app.state();
    if (!state) return;
    const app::AppHandle* handle = &app;
    // The lambda is mutable because it moves the batch out, so it can run only once. It may end
    // before the round does: the account, the batch and the fetch function are passed by value
    // into the round's own frame.
    auto job = [handle, account, batch = std::move(batch), mark]() mutable {
        return process_list_command_mails(*handle, account, std::move(batch), mark, imap_raw_fetch(*handle, account));
    };
    // A round reads the backlog, works and writes it back, so two rounds of one account must not
    // overlap; they would forward the same held mails twice. Batches therefore go through this
    // queue instead of being started directly.
    state->list_command_batches().push(app.executor(), std::move(job));
}

namespace {

// The hooks are called with the engine's view of the application; the
// program's only implementation of it is the application handle.
const app::AppHandle* application(const mail::EngineHandle& engine) {
    // The cast gives null for any other kind of engine, and each hook below checks for that and
    // does nothing.
    return dynamic_cast<const app::AppHandle*>(&engine);
}

}  // namespace

void register_list_handoffs() {
    mail::ListCommandHooks hooks;
    // The hook captures nothing, so the coroutine it starts does not depend on the lambda object
    // staying alive.
    hooks.command_addresses = [](const mail::EngineHandle& engine) -> Task<std::vector<std::string>> {
        std::vector<std::string> out;
        const app::AppHandle* app = application(engine);
        if (!app) co_return out;
        auto fetching = fetch_list_command_lists(*app);
        auto lists = co_await std::move(fetching);
        // The addresses are moved out of this call's own copy of the lists; the cache keeps its
        // entries whole.
        for (auto& l : lists) out.push_back(std::move(l.command_address));
        co_return out;
    };
    hooks.spawn = [](const mail::EngineHandle& engine, const Account& account, std::vector<EmailSummary> batch,
                     mail::ListCommandMark mark) {
        if (const app::AppHandle* app = application(engine)) spawn_list_command_mails(*app, account, std::move(batch), mark);
    };
    mail::register_list_command_hooks(std::move(hooks));
    mail::register_list_bounce_task([](const mail::EngineHandle& engine, mail::ListBounceHandoff handoff) -> Task<void> {
        const app::AppHandle* app = application(engine);
        if (!app) co_return;
        // The handoff is moved into the scan, which owns the account and the UIDs from here on;
        // awaiting it lets the engine's task end only when the scan has.
        co_await scan_list_bounces(*app, std::move(handoff));
    });
}

}  // namespace velta::commands
