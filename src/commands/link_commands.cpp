/*
 * Resolves links through the HTTP service and serves its link rules from a copy cached in the
 * settings. In resolve_link, a refusal or failure of the service is a normal answer carrying an
 * error code, while a database or credential failure is answered as an error. link_rules loads the
 * cached document and its tag, asks the service for a newer one, and either stores and returns
 * that or falls back to the cached copy. resolution_of and refresh_of only interpret an HTTP
 * outcome; the handlers do the storing and answering.
 */
#include "commands/link_commands.h"

#include <fmt/format.h>

#include "api/api_settings.h"
#include "api/google_account.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/mail_api_access.h"
#include "commands/responses.h"
#include "core/log.h"
#include "json/parse.h"
#include "json/writer.h"
#include "records/mail_api.h"
#include "storage/blocking_job.h"
#include "storage/db/settings.h"
#include "core/credential_store.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::links";
constexpr std::string_view kRulesSetting = "link_rules_json";
// The tag belongs to the document stored under the setting above, so the two must change together.
constexpr std::string_view kRulesTagSetting = "link_rules_etag";

// The service's answer to a resolution.
struct ResolvedLink {
    std::string url;
    std::uint32_t hops = 0;
    std::optional<std::string> phishing;
};

}  // namespace
}  // namespace velta::commands

namespace velta::json {
// A specialisation has to be declared in a namespace enclosing its template, so the unnamed
// namespace is closed here and reopened below. ResolvedLink can still be named as
// commands::ResolvedLink, since members of an unnamed namespace are visible in the one around it.
template <>
struct Record<commands::ResolvedLink> {
    static constexpr std::string_view name = "ResolvedLink";
    static constexpr auto fields = std::tuple{
        json::required("url", &commands::ResolvedLink::url),
        json::required("hops", &commands::ResolvedLink::hops),
        json::optional("phishing", &commands::ResolvedLink::phishing),
    };
};
}  // namespace velta::json

namespace velta::commands {

namespace {

using DbHandle = std::shared_ptr<storage::Db>;

LinkResolution failed_with(std::string code, std::optional<std::string> phishing = std::nullopt) {
    LinkResolution r;
    r.error = std::move(code);
    r.phishing = std::move(phishing);
    return r;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Reduces an outcome to a link or an error code. A failure at the Send stage gives "unreachable",
// and a success status whose reply cannot be used gives "invalid_response", whether the failure
// came from the transport or from the JSON.
LinkResolution resolution_of(const http::Outcome& outcome) {
    if (auto* e = std::get_if<http::HttpError>(&outcome)) {
        if (e->stage == http::HttpError::Stage::Send) return failed_with("unreachable");
        return failed_with(is_2xx(e->status) ? std::string("invalid_response") : api::api_error_code(*e));
    }
    const auto& response = std::get<http::Response>(outcome);
    if (is_2xx(response.status)) {
        auto reply = json::from_text<ResolvedLink>(response.body);
        if (!reply.ok()) return failed_with("invalid_response");
        LinkResolution r;
        r.url = std::move(reply->url);
        r.hops = reply->hops;
        r.phishing = std::move(reply->phishing);
        return r;
    }
    // An error reply need not be JSON, so each lookup falls back to a null pointer. Status 403
    // with {"error":"blocked","phishing":"x"} gives the error "blocked" and the verdict "x";
    // status 502 with an HTML page gives "http_502" and no verdict. The pointers lead into `body`,
    // which has to stay alive while they are used.
    auto body = json::parse(response.body);
    const json::Value* error = body.ok() && body->is_object() ? body->if_object()->find("error") : nullptr;
    const json::Value* phishing = body.ok() && body->is_object() ? body->if_object()->find("phishing") : nullptr;
    std::optional<std::string> verdict;
    if (phishing && phishing->is_string()) verdict = *phishing->if_string();
    if (error && error->is_string()) return failed_with(*error->if_string(), std::move(verdict));
    return failed_with(fmt::format("http_{}", response.status), std::move(verdict));
}

std::string url_body(std::string_view url) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("url");
    w.string(url);
    w.end_object();
    return out;
}

// Only tabs and visible ASCII: anything else is no tag.
std::optional<std::string> usable_tag(const std::optional<std::string>& etag) {
    // The tag goes back to the service as a header value, where a line break would end the header.
    // A rejected tag does not reject the document: it is stored without one, and the next request
    // is unconditional.
    if (!etag) return std::nullopt;
    for (unsigned char c : *etag)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return etag;
}

// A tag without its document would be harmful: the service could answer 304 and there would be
// nothing to serve.
struct CachedRules {
    std::optional<std::string> document;
    std::optional<std::string> tag;  // only with a document
};

// refresh_of takes one of three ways out: a new document, perhaps with a tag, `keep`, or a failure
// text.
struct Refresh {
    std::optional<std::string> document;  // a new document to store
    std::optional<std::string> tag;
    bool keep = false;                    // 304: the cache stands
    std::string failure;                  // the refresh failed: why
};

Refresh refresh_of(const http::Outcome& outcome) {
    Refresh r;
    if (auto* e = std::get_if<http::HttpError>(&outcome)) {
        // These texts end up in the log and not in the answer, so they can carry the transport's
        // own wording.
        if (e->stage == http::HttpError::Stage::Send) r.failure = "règles injoignables : " + e->text;
        else if (is_2xx(e->status)) r.failure = "règles illisibles : " + e->text;
        else r.failure = api::api_error_code(*e);
        return r;
    }
    const auto& response = std::get<http::Response>(outcome);
    // This test has to come before the 2xx one, which would treat 304 as a failure.
    if (response.status == 304) {
        r.keep = true;
        return r;
    }
    if (!is_2xx(response.status)) {
        r.failure = api::api_error_code(response);
        return r;
    }
    auto parsed = json::parse(response.body);
    if (!parsed.ok()) {
        r.failure = "règles illisibles : " + parsed.error().inner();
        return r;
    }
    // Valid JSON is not enough: without an object under "providers" the reply is refused, so it
    // cannot replace a good cached copy.
    const json::Value* providers = parsed->is_object() ? parsed->if_object()->find("providers") : nullptr;
    if (!providers || !providers->is_object()) {
        r.failure = "règles sans fournisseurs";
        return r;
    }
    // The body is kept exactly as received, not written out again from the parsed value.
    r.document = response.body;
    r.tag = usable_tag(response.header("etag"));
    return r;
}


}  // namespace

Task<void> resolve_link(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto url = read_arg_or_answer<std::string>(call, "url");
    if (!url) co_return;
    auto wait = state->startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    // Nothing of a Google account's mail goes to the service, nor of an account that cannot be read.
    auto check = [handle = *db, id = *account_id]() -> Result<bool> { return api::is_google_account(*handle, id); };
    auto checking = storage::run_blocking_job(app.blocking(), std::move(check));
    auto google = co_await std::move(checking);
    // The caller cannot tell the two cases apart: a failed lookup and a Google account both give
    // "google_account". The url has not left the machine at this point.
    if (!google.ok() || *google) {
        answer_value(call.resolver, failed_with("google_account"));
        co_return;
    }
    auto load = [handle = *db, store = state->credentials()]() -> Result<api::ApiAccess> {
        if (!store) return no_credential_store();
        return mail_api_access(*handle, *store);
    };
    auto loading = storage::run_blocking_job(app.blocking(), std::move(load));
    auto access = co_await std::move(loading);
    if (!access.ok()) {
        answer_error(call.resolver, access.error());
        co_return;
    }
    // A missing key is an ordinary state, so it is reported as a code inside a normal answer.
    if (!access->bearer) {
        answer_value(call.resolver, failed_with("no_api_key"));
        co_return;
    }
    if (!state->http()) {
        answer_value(call.resolver, failed_with("unreachable"));
        co_return;
    }
    http::Client client = api::api_http_client_long(*state->http());
    http::Request request{.method = "POST",
                          .url = access->base_url + "/v1/links/resolve",
                          .headers = {{"Authorization", "Bearer " + *access->bearer},
                                      {"Content-Type", "application/json"}},
                          .body = url_body(*url)};
    auto sent = api::api_send(client, std::move(request));
    http::Outcome outcome = co_await std::move(sent);
    answer_value(call.resolver, resolution_of(outcome));
}

Task<void> link_rules(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto wait = state->startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    auto read = [handle = *db, store = state->credentials()]() -> Result<std::pair<CachedRules, api::ApiAccess>> {
        VELTA_ASSIGN_OR_RETURN(auto document, storage::db_get_setting(*handle, kRulesSetting));
        VELTA_ASSIGN_OR_RETURN(auto tag, storage::db_get_setting(*handle, kRulesTagSetting));
        if (!store) return no_credential_store();
        // The access record is needed for its base url, although the request below carries no
        // bearer.
        VELTA_ASSIGN_OR_RETURN(auto access, mail_api_access(*handle, *store));
        CachedRules cached;
        // An empty setting counts as none. This matters for the tag, because the write below
        // stores "" when the reply had no usable one.
        if (document && !document->empty()) {
            cached.document = std::move(document);
            if (tag && !tag->empty()) cached.tag = std::move(tag);
        }
        return std::pair{std::move(cached), std::move(access)};
    };
    auto reading = storage::run_blocking_job(app.blocking(), std::move(read));
    auto loaded = co_await std::move(reading);
    if (!loaded.ok()) {
        answer_error(call.resolver, loaded.error());
        co_return;
    }
    // The two names refer into `loaded`, which must stay alive until the last answer.
    auto& [cached, access] = *loaded;
    Refresh refresh;
    if (!state->http()) {
        refresh.failure = "règles injoignables : no HTTP environment";
    } else {
        http::Client client = api::api_http_client(*state->http());
        // No credential goes with the rules.
        http::Request request{.url = access.base_url + "/v1/links/rules"};
        // With the tag the service can answer 304 and send no body; without it the full document
        // is requested.
        if (cached.tag) request.headers.push_back({"If-None-Match", *cached.tag});
        auto sent = api::api_send(client, std::move(request));
        http::Outcome outcome = co_await std::move(sent);
        refresh = refresh_of(outcome);
    }
    if (refresh.document) {
        // A missing tag is written as "" and not skipped. Otherwise the previous document's tag
        // would stay beside the new one, and a later 304 could confirm the wrong document.
        auto write = [handle = *db, document = *refresh.document, tag = refresh.tag.value_or("")]() -> Result<Unit> {
            VELTA_TRY(storage::db_set_setting(*handle, kRulesSetting, document));
            VELTA_TRY(storage::db_set_setting(*handle, kRulesTagSetting, tag));
            return Unit{};
        };
        auto writing = storage::run_blocking_job(app.blocking(), std::move(write));
        auto written = co_await std::move(writing);
        if (!written.ok()) {
            answer_error(call.resolver, written.error());
            co_return;
        }
        answer_value(call.resolver, refresh.document);
        co_return;
    }
    // A 304 and a failed refresh both end with the cached document, and only the failure is
    // logged. If nothing has been stored yet, the answer is an empty optional and not an error.
    if (!refresh.keep) log::info(kLog, "règles de liens non rafraîchies : {}", refresh.failure);
    answer_value(call.resolver, cached.document);
}

}  // namespace velta::commands
