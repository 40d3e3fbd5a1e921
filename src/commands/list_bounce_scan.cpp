/*
 * Turns raw bounce messages into suppressions at the lists service. Control runs from
 * scan_list_bounces, which reads the messages by UID over IMAP, to suppress_list_bounces, which
 * loads the user's lists once and then checks each report against the local record of sent
 * newsletter messages. An address that passes goes to suppress_one, which looks the subscriber up
 * and posts the suppression. A failure before the loop over the reports ends the run with one
 * warning, while a failure inside it costs only the report or address at hand.
 */
#include "commands/list_bounce_scan.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/list_commands.h"
#include "commands/mail_env.h"
#include "core/ascii_case.h"
#include "core/log.h"
#include "json/writer.h"
#include "mail/imap/message_fetch.h"
#include "text/unicode_text.h"
#include "storage/db/newsletter.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::lists::bounces";

std::string bounce_event(std::string_view list_name, std::string_view email) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("listName");
    w.string(list_name);
    w.key("email");
    w.string(email);
    w.end_object();
    return out;
}

// Suppresses `address` from the list when the service's subscriber of that
// address is the one the bounced message went to.
Task<Result<bool>> suppress_one(const lists::ListsContext& ctx, const lists::ListsEndpoint& ep, const std::string& list_id,
                                const std::string& address, const std::string& expected_subscriber) {
    // Both identifiers are pasted into the request path, so each goes through
    // lists_check_identifier first and only the value it returns is used.
    auto id = lists::lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    const http::Client client = lists::lists_http_client(ctx);
    // The search asks for at most 20 entries and only this answer is examined; an address that is
    // not in it counts as not found.
    auto searching = lists::lists_call_json(
        ctx, client,
        lists::lists_request("GET", ep, "/v1/lists/" + *id + "/subscribers", {{"q", address}, {"limit", "20"}}));
    auto found = co_await std::move(searching);
    if (!found.ok()) co_return std::move(found).error();
    const json::Value* items = found->find("items");
    // False means there is nothing to suppress and passes without a log line in the caller; an
    // error is for a call or an identifier that failed.
    if (!items || !items->is_array()) co_return false;
    const json::Value* match = nullptr;
    // The search hits are compared again as whole mailboxes, so an entry that merely resembles the
    // address is not taken. The first match wins.
    for (const auto& item : items->as_array()) {
        const json::Value* email = item.find("email");
        if (email && email->is_string() && same_mailbox(email->as_string(), address)) {
            match = &item;
            break;
        }
    }
    if (!match) co_return false;
    const json::Value* sub = match->find("id");
    // The address alone is not enough: if the message was sent to subscriber "s1" and the address
    // now belongs to "s2", the answer is false and nothing is posted.
    if (!sub || !sub->is_string() || sub->as_string() != expected_subscriber) co_return false;
    auto sub_id = lists::lists_check_identifier(sub->as_string());
    if (!sub_id.ok()) co_return std::move(sub_id).error();
    auto suppressing = lists::lists_call_json(
        ctx, client,
        lists::lists_request("POST", ep, "/v1/lists/" + *id + "/subscribers/" + *sub_id + "/suppress", {},
                             std::string(R"({"reason":"bounced"})")));
    auto done = co_await std::move(suppressing);
    if (!done.ok()) co_return std::move(done).error();
    co_return true;
}

}  // namespace

bool same_mailbox(std::string_view a, std::string_view b) {
    // The last '@' splits the address, because a quoted local part may hold one itself. Text
    // without any '@' is never a mailbox, so two identical strings such as "ann" still compare as
    // false.
    const auto at_a = a.rfind('@');
    const auto at_b = b.rfind('@');
    if (at_a == std::string_view::npos || at_b == std::string_view::npos) return false;
    return ascii_iequals(a.substr(0, at_a), b.substr(0, at_b)) &&
           mail::unicode_lower(a.substr(at_a + 1)) == mail::unicode_lower(b.substr(at_b + 1));
}

Task<void> scan_list_bounces(const app::AppHandle& app, mail::ListBounceHandoff handoff) {
    app::AppState* state = app.state();
    if (!state) co_return;
    // Only the account is moved out of the handoff; its UIDs are still read further down. Both
    // live in the coroutine frame until the fetch is over.
    const Account account = std::move(handoff.account);
    const MailEnv env = mail_env(app, *state);
    auto fail = [&](const AppError& e) { log::warn(kLog, "rebonds de {} non traités : {}", account.email, e.text()); };

    // The handle obtained here is not used, only its error: the scan stops before any credential
    // is read when the database did not open. The second half waits for its own handle.
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return fail(db.error());
    auto secret_for = env.credentials(account);
    auto secret = co_await std::move(secret_for);
    if (!secret.ok()) co_return fail(secret.error());
    // The fetch keeps references to its arguments across its waits: named, not temporaries.
    const std::string inbox = "INBOX";
    auto fetching = imap::imap_fetch_raw(env.tls, account, *secret, inbox, handoff.uids);
    auto raws = co_await std::move(fetching);
    if (!raws.ok()) co_return fail(raws.error());
    auto rest = suppress_list_bounces(app, account, std::move(raws).value());
    co_await std::move(rest);
}

Task<void> suppress_list_bounces(const app::AppHandle& app, Account account, std::vector<std::string> raws) {
    // Takes messages already fetched and relies on nothing scan_list_bounces prepared, hence its
    // own state and database checks. The account and the messages come by value because the
    // coroutine reads them after it has been suspended.
    app::AppState* state = app.state();
    if (!state) co_return;
    auto fail = [&](const AppError& e) { log::warn(kLog, "rebonds de {} non traités : {}", account.email, e.text()); };
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return fail(db.error());
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    auto resolving = lists_endpoint(app, *state);
    auto ep = co_await std::move(resolving);
    if (!ep.ok()) co_return fail(ep.error());
    const lists::ListsContext ctx = lists_context(app, *state);
    json::Array lists;
    {
        const http::Client client = lists::lists_http_client(ctx);
        auto calling = lists::lists_call_json(ctx, client, lists::lists_request("GET", *ep, "/v1/lists"));
        auto reply = co_await std::move(calling);
        if (!reply.ok()) co_return fail(reply.error());
        // The array is copied so that it outlives the reply, which ends with this block. An answer
        // without a "lists" array leaves it empty, and then no report finds its list.
        if (const json::Value* l = reply->find("lists"); l && l->is_array()) lists = l->as_array();
    }

    for (const auto& raw : raws) {
        auto report = mail::parse_bounce_report(raw);
        if (!report || !report->list_id) continue;
        // Only a report on a message a list job of this account sent is believed.
        if (!report->original_message_id) continue;
        const std::string message_id = *report->original_message_id;
        // The job runs on the blocking pool, so it owns a share of the database and its own copy
        // of the Message-ID rather than references into this frame.
        auto lookup = [handle, message_id]() { return storage::db_newsletter_sent_message(*handle, message_id); };
        auto looking = run_blocking(app.blocking(), std::move(lookup));
        auto sent = co_await std::move(looking);
        // Three cases skip the report: the lookup failed, the message is unknown, or another
        // account sent it. Only the first is logged.
        if (!sent.ok() || !*sent || (*sent)->account_id != account.id) {
            if (!sent.ok()) log::warn(kLog, "rebonds de {} non traités : {}", account.email, sent.error().text());
            continue;
        }
        // Both sides are normalized before they are compared, since the report and the service may
        // write the same List-Id differently.
        const std::string key = mail::normalize_list_id(*report->list_id);
        const json::Value* list = nullptr;
        for (const auto& l : lists) {
            const json::Value* v = l.find("listId");
            if (v && v->is_string() && mail::normalize_list_id(v->as_string()) == key) {
                list = &l;
                break;
            }
        }
        if (!list) continue;
        const json::Value* id = list->find("id");
        const json::Value* name = list->find("name");
        if (!id || !id->is_string() || !name || !name->is_string()) continue;
        // The list found through the List-Id must also be the one recorded for the sent message; a
        // report that mixes the Message-ID of one list with the List-Id of another is skipped.
        if (id->as_string() != (*sent)->list_id) continue;
        for (const auto& address : report->recipients) {
            // The endpoint is resolved again for each address, so a change in the stored settings
            // takes effect within a long run, and a failure here costs this address only.
            auto endpoint = lists_endpoint(app, *state);
            auto fresh = co_await std::move(endpoint);
            // The false is a placeholder that the call below replaces; with no endpoint, the error
            // takes its place and is logged by the same branch as a failed call.
            Result<bool> done = fresh.ok() ? Result<bool>(false) : Result<bool>(fresh.error());
            if (fresh.ok()) {
                auto suppressing = suppress_one(ctx, *fresh, id->as_string(), address, (*sent)->subscriber_id);
                done = co_await std::move(suppressing);
            }
            if (!done.ok()) {
                log::warn(kLog, "rebond non transmis au service de listes : {}", done.error().text());
                continue;
            }
            // The event goes out only after the service has accepted the suppression, so the front
            // end hears nothing of addresses that did not match.
            if (!*done) continue;
            log::info(kLog, "rebond définitif sur la liste « {} » : adresse mise en opposition", name->as_string());
            (void)app.emit("lists:bounce", bounce_event(name->as_string(), address));
        }
    }
}

}  // namespace velta::commands
