/*
 * Asks the mail API for /health and then, with a bearer, for /v1/usage, and gathers the outcome in
 * one ApiStatus. Both commands first wait for the database and load the base URL and bearer on the
 * blocking pool. A failure there answers the call with an error, whereas a failed request is
 * answered as an ordinary value whose `error` is set. The refresh sends no request itself: it
 * schedules a refill when there is a bearer and answers whether there is one.
 */
#include "commands/api_status_commands.h"

#include "api/api_settings.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/database_command.h"
#include "commands/mail_api_access.h"
#include "commands/responses.h"
#include "commands/token_refill_start.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "records/mail_api.h"
#include "storage/blocking_job.h"
#include "core/credential_store.h"

namespace velta::commands {

namespace {

// `version` is declared as required below, so a health body without it does not parse and leaves
// the version unset.
struct HealthReply {
    std::string version;
};

}  // namespace
}  // namespace velta::commands

// An explicit specialisation cannot be declared inside velta::commands, which does not enclose
// velta::json, so the namespaces are closed and reopened around it. It must also stand before the
// first from_text<HealthReply>.
template <>
struct velta::json::Record<velta::commands::HealthReply> {
    static constexpr std::string_view name = "Health";
    static constexpr auto fields = std::tuple{json::required("version", &velta::commands::HealthReply::version)};
};

namespace velta::commands {

namespace {

bool status_is_2xx(long status) { return status >= 200 && status <= 299; }

std::string unreachable_text(std::string_view description) {
    return std::string(localized("injoignable : ", "unreachable: ", "nicht erreichbar: ")) + std::string(description);
}
std::string unreadable_text(std::string_view description) {
    return std::string(localized("réponse illisible : ", "unreadable response: ", "unlesbare Antwort: ")) +
           std::string(description);
}

// The access, loaded on the pool after the gate; none when answered.
Task<std::optional<std::pair<std::shared_ptr<storage::Db>, api::ApiAccess>>> load_access(app::AppHandle& app,
                                                                                         app::AppState& state,
                                                                                         platform::Invocation& call) {
    auto wait = state.startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        // The call is answered here, so a caller that receives none must return without answering
        // again.
        answer_error(call.resolver, db.error());
        co_return std::nullopt;
    }
    // The handle is copied, not moved, because the same pointer is returned to the caller at the
    // end.
    auto load = [handle = *db, store = state.credentials()]() -> Result<api::ApiAccess> {
        if (!store) return no_credential_store();
        return mail_api_access(*handle, *store);
    };
    auto loading = storage::run_blocking_job(app.blocking(), std::move(load));
    auto access = co_await std::move(loading);
    if (!access.ok()) {
        answer_error(call.resolver, access.error());
        co_return std::nullopt;
    }
    co_return std::pair{std::move(*db), std::move(access).value()};
}

// A failed reply's code; the text of a reply whose body was lost.
std::optional<std::string> failure_of(const http::Outcome& outcome, bool& reached) {
    reached = false;
    if (auto* e = std::get_if<http::HttpError>(&outcome)) {
        // Only an error of the Send stage counts as unreachable; for a later one the status is
        // known and is judged like that of a full reply.
        if (e->stage == http::HttpError::Stage::Send) return unreachable_text(e->text);
        reached = true;
        if (!status_is_2xx(e->status)) return api::api_error_code(*e);
        // A 200 whose body was lost gives no failure here, so a caller that needs the body must
        // still check which alternative the outcome holds.
        return std::nullopt;
    }
    reached = true;
    const auto& r = std::get<http::Response>(outcome);
    if (!status_is_2xx(r.status)) return api::api_error_code(r);
    return std::nullopt;
}

}  // namespace

Task<void> api_status(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto loading = load_access(app, *state, call);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return;
    // Refers into `loaded`, a local of this coroutine, and so stays valid across the awaits below.
    const api::ApiAccess& access = loaded->second;
    ApiStatus status;
    // Both fields are filled before any request, so that a failed check still shows the base URL
    // and whether there is a key.
    status.base_url = access.base_url;
    status.has_key = access.bearer.has_value();
    if (!state->http()) {
        status.error = unreachable_text("no HTTP environment");
        answer_value(call.resolver, status);
        co_return;
    }
    const http::Client client = api::api_http_client(*state->http());
    http::Request health{.url = access.base_url + "/health"};
    auto sending = api::api_send(client, std::move(health));
    http::Outcome checked = co_await std::move(sending);
    bool reached = false;
    // A failed health check ends the command: after a 503, `reachable` is not set and the usage is
    // not asked for, although a reply came.
    if (auto failure = failure_of(checked, reached)) {
        status.error = std::move(failure);
        answer_value(call.resolver, status);
        co_return;
    }
    status.reachable = true;
    // An unreadable health body is no failure: the version stays unknown.
    if (auto* r = std::get_if<http::Response>(&checked)) {
        auto health_reply = json::from_text<HealthReply>(r->body);
        if (health_reply.ok()) status.version = std::move(health_reply->version);
    }
    if (!access.bearer) {
        answer_value(call.resolver, status);
        co_return;
    }
    http::Request usage{.url = access.base_url + "/v1/usage", .headers = {{"Authorization", "Bearer " + *access.bearer}}};
    auto asking = api::api_send(client, std::move(usage));
    http::Outcome counted = co_await std::move(asking);
    // `reachable` stays true from here on: a 401 to this request gives a reachable service with an
    // error text beside it.
    if (auto failure = failure_of(counted, reached)) {
        status.error = std::move(failure);
    } else if (auto* e = std::get_if<http::HttpError>(&counted)) {
        // The status was 2xx but the body did not arrive. Without this branch
        // std::get<http::Response> below would throw.
        status.error = unreadable_text(e->text);
    } else {
        auto read = json::from_text<Usage>(std::get<http::Response>(counted).body);
        if (read.ok()) status.usage = std::move(read).value();
        else status.error = unreadable_text(read.error().inner());
    }
    answer_value(call.resolver, status);
}

Task<void> api_access_refresh(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto loading = load_access(app, *state, call);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return;
    const bool has_bearer = loaded->second.bearer.has_value();
    // The answer says only that a bearer was found, not that a refill took place. The database
    // pointer loaded with the access goes along to the refill.
    if (has_bearer) schedule_token_refill(app, loaded->first, kSignInRefillLeast, kSignInRefillGreatest);
    answer_value(call.resolver, has_bearer);
}

}  // namespace velta::commands
