/*
 * Makes the HTTP requests that link a new device to one already signed in. The offering device
 * calls link_create, then link_deliver or link_cancel_request, and these refuse to send without a
 * session token. The joining device calls link_resolve to turn a code into a link id,
 * link_join_request to trade its keys for a join secret, and link_fetch_result to present that
 * secret. Each call builds a request, sends it through directory_send, passes on a failed send,
 * and then judges the reply in its own way.
 */
#include "sync_service/link/link_calls.h"

#include "core/ui_language.h"
#include "http/form_encoding.h"
#include "json/convert.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/directory_texts.h"

namespace velta::sync {

namespace {

using veltatransfer::directory_failure;
using veltatransfer::directory_read_json;
using veltatransfer::directory_request;
using veltatransfer::directory_send;
using veltatransfer::DirectoryFailure;

// Keeps the HTTP status beside the message, so a caller can tell a 404 from a 409 without reading
// translated text.
DirectoryFailure link_reply_failure(long status, std::string message) {
    DirectoryFailure f = directory_failure(std::move(message));
    f.status = status;
    return f;
}

std::string unreadable_link_reply() {
    return std::string(localized("réponse de liaison illisible", "unreadable link response",
                                 "unlesbare Verknüpfungsantwort"));
}

// The string member `key` of a success reply read as any JSON value.
DirectoryResult<std::string> link_text_member(const http::Response& reply, std::string_view key) {
    // Parsed as generic JSON first, so a failure found there is passed on unchanged. Only a
    // missing or non-string member gets the unreadable-reply text.
    auto value = directory_read_json<json::Value>(reply);
    if (!value.ok()) return std::move(value).failure();
    const json::Value* member = value->find(key);
    if (!member || !member->is_string()) return link_reply_failure(reply.status, unreadable_link_reply());
    return member->as_string();
}

// The paths added to it begin with a slash, so a base ending in one would otherwise give a double
// slash.
std::string bare_base(std::string_view api_base) { return veltatransfer::without_trailing_slashes(api_base); }

}  // namespace

std::string link_url(std::string_view api_base, std::string_view link_id) {
    // Encoding keeps the id within its segment: "a/b" becomes "a%2Fb" and cannot reach another
    // path.
    return bare_base(api_base) + "/v1/link/" + http::encode_path_parameter(link_id);
}

// The parameters are taken by value because this is a coroutine: they live in its frame and
// outlast the caller's temporaries while the send is suspended.
Task<DirectoryResult<LinkCreated>> link_create(DirectoryContext ctx, DirectoryConfig config) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    auto request = directory_request("POST", config.api_base_url() + "/v1/link", config.session_token);
    // The request is already built at this point but not sent, so a signed-out device causes no
    // traffic.
    if (!config.session_token) co_return directory_failure(veltatransfer::not_signed_in_text());
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<LinkCreated>(*sent);
}

Task<DirectoryResult<Unit>> link_cancel_request(DirectoryContext ctx, DirectoryConfig config, std::string link_id) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    auto request = directory_request("DELETE", link_url(config.api_base_url(), link_id), config.session_token);
    if (!config.session_token) co_return directory_failure(veltatransfer::not_signed_in_text());
    auto sent = co_await directory_send(ctx, client, std::move(request));
    // Only a failed send is reported. The status is not looked at, so a 404 for a link that has
    // already gone ends as success, like a 204.
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return Unit{};
}

Task<DirectoryResult<Unit>> link_deliver(DirectoryContext ctx, DirectoryConfig config, std::string link_id,
                                         Envelope sealed) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    json::Object body{{"sealed", json::to_value(sealed)}};
    auto request = directory_request("POST", link_url(config.api_base_url(), link_id) + "/deliver",
                                     config.session_token, json::Value(std::move(body)));
    if (!config.session_token) co_return directory_failure(veltatransfer::not_signed_in_text());
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // No body is read here, so the status is the only sign of a refusal. Without this test a
    // rejected delivery would be reported as done.
    if (!veltatransfer::is_success(sent->status)) co_return veltatransfer::directory_error_failure(*sent);
    co_return Unit{};
}

Task<DirectoryResult<std::string>> link_resolve(DirectoryContext ctx, std::string api_base, std::string code) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    json::Object body{{"code", std::move(code)}};
    // No session token is passed, since the joining device has none yet; the code in the body is
    // all it presents.
    auto request =
        directory_request("POST", bare_base(api_base) + "/v1/link/resolve", std::nullopt, json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // 404 and 429 get texts that tell the user what to do next, so they are handled before the
    // body is read. Other statuses are left to link_text_member.
    if (sent->status == 404)
        co_return link_reply_failure(404, std::string(localized(
                                              "code inconnu ou expiré : affichez-en un nouveau sur l'autre appareil",
                                              "unknown or expired code: display a new one on the other device",
                                              "unbekannter oder abgelaufener Code: Lassen Sie auf dem anderen Gerät "
                                              "einen neuen anzeigen")));
    if (sent->status == 429)
        co_return link_reply_failure(429, std::string(localized("trop d'essais : patientez quelques minutes",
                                                                "too many attempts: wait a few minutes",
                                                                "zu viele Versuche: Warten Sie einige Minuten")));
    // A reply of {"linkId": "k7"} gives "k7", while {"linkId": 7} is a failure carrying the
    // reply's status.
    co_return link_text_member(*sent, "linkId");
}

Task<DirectoryResult<std::string>> link_join_request(DirectoryContext ctx, std::string api_base, std::string link_id,
                                                     EphPub eph_pub) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    // These are the keys the offering device checks and then seals the bundle to, so the joining
    // device must keep the matching private part until it has opened the result.
    json::Object body{{"ephPub", json::to_value(eph_pub)}};
    auto request =
        directory_request("POST", link_url(api_base, link_id) + "/join", std::nullopt, json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    if (sent->status == 404)
        co_return link_reply_failure(404, std::string(localized(
                                              "liaison inconnue ou expirée : recommencez depuis l'autre appareil",
                                              "unknown or expired link: start again from the other device",
                                              "unbekannte oder abgelaufene Verknüpfung: Beginnen Sie auf dem anderen "
                                              "Gerät erneut")));
    // A used link cannot be joined again, so repeating the request does not help; a new link is
    // needed from the other device.
    if (sent->status == 409)
        co_return link_reply_failure(
            409, std::string(localized("cette liaison a déjà servi : affichez-en une nouvelle sur l'autre appareil",
                                       "this link has already been used: display a new one on the other device",
                                       "diese Verknüpfung wurde bereits verwendet: Lassen Sie auf dem anderen Gerät "
                                       "eine neue anzeigen")));
    // The caller must keep this secret, as link_fetch_result has to send it back to obtain the
    // result.
    co_return link_text_member(*sent, "joinSecret");
}

Task<DirectoryResult<LinkResult>> link_fetch_result(DirectoryContext ctx, std::string api_base, std::string link_id,
                                                    std::string join_secret) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    auto request = directory_request("GET", link_url(api_base, link_id) + "/result", std::nullopt);
    // Sent as a header and not in the path, which keeps the secret out of the URL. It stands in
    // for the session token this request lacks.
    request.headers.push_back({"x-link-secret", std::move(join_secret)});
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // No status gets a text of its own here: the whole reply goes to directory_read_json, whose
    // failure is returned as it is.
    co_return directory_read_json<LinkResult>(*sent);
}

}  // namespace velta::sync
