/*
 * Exchanges a pairing code for a channel and a channel for a ticket by posting one JSON member to
 * the service, and answers with the relay address built from the directory configuration. The two
 * exchange commands go through answer_bridge_post, which reads the argument, opens the directory
 * and calls bridge_service_post. bridge_resolve_code enters at that last step, for a caller that
 * already holds a DirectoryCall. Failures travel as an AppError until a command answers with them.
 */
#include "commands/bridge/bridge_service_commands.h"

#include "api/api_settings.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "bridge/relay_client.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "http/url.h"
#include "platform/shell/invocation.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/directory_texts.h"

namespace velta::commands {

namespace {

// Selects the path, the reply member and the error texts in bridge_service_post.
enum class BridgeEndpoint { Resolve, Ticket };

std::string unreadable_relay_reply_text() {
    return std::string(localized("réponse du relais illisible", "unreadable relay response", "unlesbare Relay-Antwort"));
}

// Posts body and extracts one string from the reply: "channel" for Resolve, "ticket" for Ticket.
// dir is held by reference across the wait, so the caller must keep it alive until the task ends.
Task<Result<std::string>> bridge_service_post(const DirectoryCall& dir, BridgeEndpoint endpoint, json::Value body) {
    const bool resolve = endpoint == BridgeEndpoint::Resolve;
    http::Client client = veltatransfer::directory_http_client(dir.ctx);
    const std::string url = dir.config.api_base_url() + (resolve ? "/v1/bridge/resolve" : "/v1/bridge/ticket");
    if (!dir.config.session_token) co_return AppError::message(veltatransfer::not_signed_in_text());
    // Has to stay ahead of directory_request, which is given the session token: a refused address
    // ends the call before a request carrying it exists.
    if (auto allowed = bridge_check_api_base(dir.config); !allowed.ok()) co_return std::move(allowed).error();
    auto request = veltatransfer::directory_request("POST", url, dir.config.session_token, body);
    auto sending = veltatransfer::directory_send(dir.ctx, client, std::move(request));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return sent.failure().error();
    const http::Response& reply = sent.value();
    // Only Resolve has a text for 429; for Ticket that status goes on to directory_read_json. The
    // status tests come before the body is read, so that these texts win over a general reading
    // error.
    if (resolve && reply.status == 429)
        co_return AppError::message(std::string(localized("trop d'essais : patientez quelques minutes",
                                                          "too many attempts: wait a few minutes",
                                                          "zu viele Versuche: Warten Sie einige Minuten")));
    // The same status means two things: for Resolve the code is not known, for Ticket the web
    // session is gone. Both texts send the user back to the browser for a new code.
    if (reply.status == 404) {
        if (resolve)
            co_return AppError::message(std::string(
                localized("code inconnu ou expiré : affichez-en un nouveau dans le navigateur",
                          "unknown or expired code: display a new one in the browser",
                          "unbekannter oder abgelaufener Code: Lassen Sie im Browser einen neuen anzeigen")));
        co_return AppError::message(std::string(
            localized("session web introuvable ou expirée : affichez un nouveau code dans le navigateur",
                      "web session not found or expired: display a new code in the browser",
                      "Websitzung nicht gefunden oder abgelaufen: Lassen Sie im Browser einen neuen Code anzeigen")));
    }
    auto read = veltatransfer::directory_read_json<json::Value>(reply);
    if (!read.ok()) co_return read.failure().error();
    // For Resolve, {"channel": "abc"} gives "abc", while {"channel": 5} or a reply without the
    // member ends in the unreadable reply text.
    const json::Value* member = read.value().find(resolve ? "channel" : "ticket");
    if (!member || !member->is_string()) co_return AppError::message(unreadable_relay_reply_text());
    co_return member->as_string();
}

// key serves twice, as the name of the argument read from the page and as the member posted:
// "code" with the value "1234" becomes {"code": "1234"}. The helpers named "or_answer" and
// require_state answer the call themselves on failure, so a bare co_return is right after them and
// a second answer would be wrong.
Task<void> answer_bridge_post(app::AppHandle& app, platform::Invocation& call, BridgeEndpoint endpoint,
                              std::string_view key) {
    auto value = read_arg_or_answer<std::string>(call, key);
    if (!value) co_return;
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = open_directory_or_answer(app, *state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    json::Value body = json::Object{{std::string(key), *value}};
    // opened stays in this frame until the post has finished, as bridge_service_post only refers
    // to it.
    auto posting = bridge_service_post(*opened, endpoint, std::move(body));
    auto outcome = co_await std::move(posting);
    answer(call.resolver, outcome);
}

}  // namespace

// An address that cannot be parsed is refused with the same text as one that
// is_allowed_service_url rejects.
Result<> bridge_check_api_base(const veltatransfer::DirectoryConfig& config) {
    auto parts = http::parse_url(config.api_base_url());
    if (parts && api::is_allowed_service_url(*parts)) return ok();
    return AppError::message(std::string(localized("adresse du service non chiffrée refusée",
                                                   "unencrypted service address refused",
                                                   "unverschlüsselte Dienstadresse abgelehnt")));
}

// Answers no invocation: the caller gets the Result and decides what to do with the error.
Task<Result<std::string>> bridge_resolve_code(const DirectoryCall& dir, std::string code) {
    json::Value body = json::Object{{"code", std::move(code)}};
    co_return co_await bridge_service_post(dir, BridgeEndpoint::Resolve, std::move(body));
}

Task<void> bridge_resolve(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_bridge_post(app, call, BridgeEndpoint::Resolve, "code");
}

Task<void> bridge_ticket(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_bridge_post(app, call, BridgeEndpoint::Ticket, "channel");
}

// Reads the opened directory's configuration and posts nothing to the two endpoints.
Task<void> bridge_endpoint(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = open_directory_or_answer(app, *state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    answer_value(call.resolver, bridge::bridge_ws_url(opened->config));
}

}  // namespace velta::commands
