/*
 * Sends the account requests over HTTP and turns the replies into typed results or a
 * DirectoryFailure. Each call is a coroutine that owns its context and configuration, builds a
 * request, hands it to send_request and passes a transport failure on unchanged; sign-out alone
 * drops the outcome. Calls with a password write their JSON straight into a SecretBody and
 * overwrite the password parameter before they wait for the network. Resend and verify ask the
 * directory first and turn to the API base only on a 404. No state is kept here between calls.
 */
#include "veltatransfer/directory/account_calls.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/ui_language.h"
#include "json/convert.h"
#include "json/writer.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/identity_token.h"
#include "veltatransfer/directory/verification.h"

namespace velta::veltatransfer {

namespace {

// A request body holding a password: written once, wiped when it goes.
class SecretBody {
public:
    SecretBody() = default;
    // Copying is off, which also rules out an implicit move, so the text stays in the one object
    // whose destructor wipes it.
    SecretBody(const SecretBody&) = delete;
    SecretBody& operator=(const SecretBody&) = delete;
    ~SecretBody() {
        // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be
        // optimised away.
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    }
    // Gives the buffer itself, not a copy, so that a json::Writer can fill it in place.
    std::string& text() { return text_; }

private:
    std::string text_;
};

// Takes the body as finished JSON text, so a password never has to pass through a json::Value
// tree. The content type is set here because the text itself says nothing of its format.
http::Request json_text_request(std::string method, std::string url, const std::optional<std::string>& bearer,
                                const std::string& body) {
    auto request = directory_request(std::move(method), std::move(url), bearer);
    request.headers.push_back({"content-type", "application/json"});
    request.body = body;
    return request;
}

// The client lives in this coroutine's frame until the exchange is over. `ctx` is a reference, so
// the caller must keep it alive that long; the calls below pass their own by-value parameter. A
// reply with an error status is still a successful result here, which is why callers test `status`
// themselves.
Task<DirectoryResult<http::Response>> send_request(const DirectoryContext& ctx, http::Request request) {
    const http::Client client = directory_http_client(ctx);
    auto sending = directory_send(ctx, client, std::move(request));
    co_return co_await std::move(sending);
}

json::Value email_and_nonce(std::string email, std::string nonce) {
    json::Object body;
    body.insert_or_assign("email", std::move(email));
    body.insert_or_assign("verifyNonce", std::move(nonce));
    return json::Value(std::move(body));
}

// Pairs a text chosen on this side with the HTTP status, for replies whose meaning depends on the
// call, such as a 403 for a wrong password.
DirectoryFailure failure_with_status(std::string text, long status) {
    DirectoryFailure f = directory_failure(std::move(text));
    f.status = status;
    return f;
}

}  // namespace

std::string current_password_incorrect_text() {
    return std::string(localized("mot de passe actuel incorrect", "current password is incorrect",
                                 "aktuelles Passwort ist falsch"));
}

// The format string depends on the UI language, so fmt::runtime gives up the compile-time check:
// every translation must keep a single {} for the directory's text, as a malformed one throws only
// when used.
std::string entry_not_removed_text(std::string_view directory_text) {
    return fmt::format(fmt::runtime(localized("compte supprimé, mais son entrée dans l'annuaire n'a pas pu être supprimée : {}",
                                              "account deleted, but its directory entry could not be removed: {}",
                                              "Konto gelöscht, aber sein Verzeichniseintrag konnte nicht entfernt werden: {}")),
                       directory_text);
}

Task<DirectoryResult<SignupResult>> directory_signup_call(DirectoryContext ctx, DirectoryConfig config,
                                                          std::string email, std::string password, std::string nonce) {
    // Held in the coroutine frame, so the buffer outlives the wait for the reply and is wiped on
    // every way out, including the early return after a failed send.
    SecretBody body;
    {
        // The inner scope ends the writer before the text is used for the request.
        json::Writer w(body.text());
        w.begin_object();
        w.key("email");
        w.string(email);
        w.key("password");
        w.string(password);
        w.key("verifyNonce");
        w.string(nonce);
        w.end_object();
    }
    // Must come after the writer has read the password. The parameter lives in the coroutine frame
    // and would otherwise stay readable there during the whole exchange.
    OPENSSL_cleanse(password.data(), password.size());
    auto sending = send_request(ctx, json_text_request("POST", config.api_base_url() + "/v1/account/signup",
                                                       std::nullopt, body.text()));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<SignupResult>(*sent);
}

Task<DirectoryResult<ResendReply>> directory_resend_call(DirectoryContext ctx, DirectoryConfig config,
                                                         std::string email, std::string nonce) {
    // Kept const and never moved from, because the second attempt sends the same body again.
    const json::Value body = email_and_nonce(std::move(email), std::move(nonce));
    // Follows the attempts: it holds the directory base at first and the API base after a 404, so
    // the reply returned at the end names the service that really answered.
    std::string base = config.directory_base_url();
    auto first = send_request(ctx, directory_request("POST", base + "/v1/account/resend", std::nullopt, body));
    auto sent = co_await std::move(first);
    if (!sent.ok()) co_return std::move(sent).failure();
    // Only a 404 leads to the second attempt. A transport failure has already returned above, and
    // any other status goes to directory_read_json as the directory's answer.
    if (sent->status == 404) {
        base = config.api_base_url();
        auto second = send_request(ctx, directory_request("POST", base + "/v1/account/resend", std::nullopt, body));
        sent = co_await std::move(second);
        if (!sent.ok()) co_return std::move(sent).failure();
    }
    auto read = directory_read_json<ResendResult>(*sent);
    if (!read.ok()) co_return std::move(read).failure();
    co_return ResendReply{std::move(read).value(), std::move(base)};
}

Task<DirectoryResult<VerifyResult>> directory_verify_call(DirectoryContext ctx, DirectoryConfig config,
                                                          std::string email, std::string code) {
    json::Object fields;
    // Both values are copied here, not moved, since the fallback below still needs them. The code
    // travels under the key "token".
    fields.insert_or_assign("email", email);
    fields.insert_or_assign("token", code);
    auto first = send_request(ctx, directory_request("POST", config.directory_base_url() + "/v1/account/verify",
                                                     std::nullopt, json::Value(std::move(fields))));
    auto sent = co_await std::move(first);
    if (!sent.ok()) co_return std::move(sent).failure();
    if (sent->status == 404) {
        // The fallback goes through directory_submit_verification with the API base; its result is
        // returned as it comes, without a further read here.
        auto second = directory_submit_verification(ctx, config.api_base_url(), std::move(email), std::move(code));
        co_return co_await std::move(second);
    }
    co_return directory_read_json<VerifyResult>(*sent);
}

// Sends no bearer token, as there is no session yet. The decoded reply is only returned: storing
// anything from it is up to the caller.
Task<DirectoryResult<LoginResult>> directory_login_call(DirectoryContext ctx, DirectoryConfig config,
                                                        std::string email, std::string password) {
    SecretBody body;
    {
        json::Writer w(body.text());
        w.begin_object();
        w.key("email");
        w.string(email);
        w.key("password");
        w.string(password);
        w.end_object();
    }
    OPENSSL_cleanse(password.data(), password.size());
    auto sending = send_request(ctx, json_text_request("POST", config.api_base_url() + "/v1/account/login",
                                                       std::nullopt, body.text()));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<LoginResult>(*sent);
}

Task<void> directory_logout_call(DirectoryContext ctx, DirectoryConfig config) {
    // Without a session token there is nothing to sign out, so no request is made. The stored
    // token is not touched here; clearing it is the caller's task.
    if (!config.session_token) co_return;
    auto sending = send_request(ctx, directory_request("POST", config.api_base_url() + "/v1/account/logout",
                                                       config.session_token));
    (void)co_await std::move(sending);
}

Task<DirectoryResult<AddAddressResult>> directory_add_address_call(DirectoryContext ctx, DirectoryConfig config,
                                                                   std::string email, std::string nonce) {
    // The directory wants an identity token, not the session token, so one is obtained first; if
    // that fails, the address and nonce are never sent.
    auto getting = directory_identity_token(ctx, config);
    auto token = co_await std::move(getting);
    if (!token.ok()) co_return std::move(token).failure();
    auto sending = send_request(ctx, directory_request("POST", config.directory_base_url() + "/v1/account/addresses",
                                                       *token, email_and_nonce(std::move(email), std::move(nonce))));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<AddAddressResult>(*sent);
}

// A reply that is no object, lacks the key or holds an unfit value counts as 0, so a password
// change that succeeded is not reported as failed merely because the count is unreadable.
std::int64_t revoked_sessions_of(const json::Value& reply) {
    const json::Value* v = reply.is_object() ? reply.find("revokedSessions") : nullptr;
    if (!v) return 0;
    auto n = json::from_value<std::int64_t>(*v);
    return n.ok() ? *n : 0;
}

Task<DirectoryResult<std::int64_t>> directory_change_password_call(DirectoryContext ctx, DirectoryConfig config,
                                                                   std::string current, std::string next,
                                                                   bool revoke_others,
                                                                   std::optional<std::string> key_backup) {
    // Checked before the passwords are written anywhere, so a signed-out caller gets its answer
    // without a request.
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    SecretBody body;
    {
        json::Writer w(body.text());
        w.begin_object();
        w.key("currentPassword");
        w.string(current);
        // The key is written even without a backup, with an explicit null, so the body has the
        // same four keys in each case.
        w.key("keyBackup");
        if (key_backup) w.string(*key_backup);
        else w.null_();
        w.key("newPassword");
        w.string(next);
        w.key("revokeOtherSessions");
        w.boolean(revoke_others);
        w.end_object();
    }
    // Both passwords are overwritten once the body holds them, before the wait below.
    OPENSSL_cleanse(current.data(), current.size());
    OPENSSL_cleanse(next.data(), next.size());
    auto sending = send_request(ctx, json_text_request("POST", config.api_base_url() + "/v1/account/password",
                                                       config.session_token, body.text()));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    // Tested before the general read, which does not know that a 403 from this call is about the
    // current password. The status stays in the failure, so callers can tell this case without
    // comparing translated texts.
    if (sent->status == 403) co_return failure_with_status(current_password_incorrect_text(), 403);
    auto value = directory_read_json<json::Value>(*sent);
    if (!value.ok()) co_return std::move(value).failure();
    co_return revoked_sessions_of(*value);
}

// Removes the account at the API base only; the directory entry needs directory_delete_entry_call
// as well.
Task<DirectoryResult<json::Value>> directory_delete_account_call(DirectoryContext ctx, DirectoryConfig config,
                                                                 std::string password) {
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    SecretBody body;
    {
        json::Writer w(body.text());
        w.begin_object();
        w.key("password");
        w.string(password);
        w.end_object();
    }
    OPENSSL_cleanse(password.data(), password.size());
    auto sending = send_request(ctx, json_text_request("DELETE", config.api_base_url() + "/v1/account",
                                                       config.session_token, body.text()));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    // As in the password change, a 403 is taken to mean a wrong password and gets its own text
    // before the general read.
    if (sent->status == 403) co_return failure_with_status(incorrect_password_text(), 403);
    co_return directory_read_json<json::Value>(*sent);
}

// Takes the identity token as a parameter and does not look at the session token, so it also works
// with a configuration that no longer has one.
Task<DirectoryResult<>> directory_delete_entry_call(DirectoryContext ctx, DirectoryConfig config,
                                                    std::string identity_token) {
    auto sending = send_request(ctx, directory_request("DELETE", config.directory_base_url() + "/v1/account",
                                                       identity_token));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    // The reply is read only to learn whether the deletion failed; its content is dropped.
    auto value = directory_read_json<json::Value>(*sent);
    if (!value.ok()) co_return std::move(value).failure();
    co_return Unit{};
}

// Hands the service's JSON back undecoded, so fields unknown to this program are kept for the
// export.
Task<DirectoryResult<json::Value>> directory_export_call(DirectoryContext ctx, DirectoryConfig config) {
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    auto sending = send_request(ctx, directory_request("GET", config.api_base_url() + "/v1/account/export",
                                                       config.session_token));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<json::Value>(*sent);
}

}  // namespace velta::veltatransfer
