/*
 * Runs one pairing through the directory: start registers the one-time keys and yields an id, and
 * deliver, poll and forget then take that id. Each call stands alone: it builds a client, obtains
 * an identity token, and sends nothing if the token fails. The first failing step ends the call,
 * and its failure is passed on as it came, except in directory_forget_pairing, which reports
 * nothing. No state is kept here, so the caller must hold on to the id between calls.
 */
#include "veltatransfer/directory/pairing_calls.h"

#include "http/form_encoding.h"
#include "json/convert.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::veltatransfer {

Task<DirectoryResult<std::string>> directory_start_pairing(DirectoryContext ctx, DirectoryConfig config,
                                                          EphPub eph_pub) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    json::Object body{{"ephPub", json::to_value(eph_pub)}};
    auto request = directory_request("POST", config.directory_base_url() + "/v1/pairing", *token,
                                     json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // Read as a plain JSON value because a single member is needed; a failed read leaves before
    // find is called on it.
    auto reply = directory_read_json<json::Value>(*sent);
    if (!reply.ok()) co_return std::move(reply).failure();
    const json::Value* id = reply->find("pairingId");
    // The null test has to come first, since find gives a pointer. A missing id and one that is
    // not a string, such as a number, end in the same failure.
    if (!id || !id->is_string()) co_return directory_failure(pairing_id_missing_text());
    co_return id->as_string();
}

Task<DirectoryResult<Unit>> directory_deliver_pairing(DirectoryContext ctx, DirectoryConfig config,
                                                      std::string pairing_id, Envelope envelope) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    json::Object body{{"envelope", json::to_value(envelope)}};
    // The id comes from the service: as one segment it cannot aim the
    // request, and the identity token with it, at another path.
    auto request = directory_request(
        "POST", config.directory_base_url() + "/v1/pairing/" + http::encode_path_parameter(pairing_id) + "/deliver",
        *token, json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // The status is tested here because no reader looks at the reply; without this line a refused
    // delivery would return Unit like an accepted one.
    if (!is_success(sent->status)) co_return directory_error_failure(*sent);
    co_return Unit{};
}

}  // namespace velta::veltatransfer

namespace velta::veltatransfer {

Task<DirectoryResult<PairingState>> directory_poll_pairing(DirectoryContext ctx, DirectoryConfig config,
                                                           std::string pairing_id) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    auto request = directory_request(
        "GET", config.directory_base_url() + "/v1/pairing/" + http::encode_path_parameter(pairing_id), *token);
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // The read result is returned whole, so a reply that cannot be read as a PairingState reaches
    // the caller as a failure.
    co_return directory_read_json<PairingState>(*sent);
}

Task<void> directory_forget_pairing(DirectoryContext ctx, DirectoryConfig config, std::string pairing_id) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    // With no token the DELETE is not sent, and the caller cannot tell this from a completed
    // removal.
    if (!token.ok()) co_return;
    auto request = directory_request(
        "DELETE", config.directory_base_url() + "/v1/pairing/" + http::encode_path_parameter(pairing_id), *token);
    (void)co_await directory_send(ctx, client, std::move(request));
}

}  // namespace velta::veltatransfer
