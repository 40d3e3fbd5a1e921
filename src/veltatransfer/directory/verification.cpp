/*
 * Sends two independent POST requests whose answers are read from JSON. Submitting a code works
 * from a base address alone, while checking a sender needs the directory configuration and a fresh
 * call for the identity token. Failures travel in the DirectoryResult, apart from the answer
 * itself.
 */
#include "veltatransfer/directory/verification.h"

#include "core/unicode_trim.h"
#include "mail/unicode_text.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::veltatransfer {

Task<DirectoryResult<VerifyResult>> directory_submit_verification(DirectoryContext ctx, std::string base_url,
                                                                  std::string email, std::string code) {
    const http::Client client = directory_http_client(ctx);
    json::Object body;
    body.insert_or_assign("email", std::move(email));
    body.insert_or_assign("token", std::move(code));
    // Trailing slashes come off the given base so that the joined path does not start with a
    // double slash. The nullopt stands where the other call passes its token.
    auto request = directory_request("POST", without_trailing_slashes(base_url) + "/v1/account/verify", std::nullopt,
                                     json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<VerifyResult>(*sent);
}

Task<DirectoryResult<bool>> directory_verify_sender(DirectoryContext ctx, DirectoryConfig config,
                                                    std::string email, std::string ed25519, std::string mldsa65) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    json::Object body;
    body.insert_or_assign("ed25519", std::move(ed25519));
    // Only the address is normalized; the key texts are moved in untouched, because a changed
    // character would ask about a different key.
    body.insert_or_assign("email", mail::unicode_lower(trim_unicode_whitespace(email)));
    body.insert_or_assign("mldsa65", std::move(mldsa65));
    auto request = directory_request("POST", config.directory_base_url() + "/v1/keys/verify", *token,
                                     json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    auto published = directory_read_json<Published>(*sent);
    if (!published.ok()) co_return std::move(published).failure();
    // False is a completed answer: the keys are not confirmed for this address. Callers must test
    // ok() first, since a failed call says nothing either way.
    co_return published->published;
}

}  // namespace velta::veltatransfer
