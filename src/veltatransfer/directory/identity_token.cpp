/*
 * Supplies the bearer token for directory calls, from one process-wide slot when its entry fits,
 * else by a POST to the account service with the session token as bearer. A new token replaces the
 * entry, whichever session or audience that was for. Each access to the entry takes the slot's
 * mutex.
 */
#include "veltatransfer/directory/identity_token.h"

#include <mutex>

#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/rfc3339_time.h"

namespace velta::veltatransfer {

namespace {

constexpr std::int64_t kFreshMargin = 300;     // seconds a reused token must still have beyond this
constexpr std::int64_t kDefaultLifetime = 600;  // when the reply names no readable expiry

// The one slot; its lock is held only to copy or replace the entry, never
// across a request.
struct TokenSlot {
    std::mutex mu;
    std::optional<IdentityTokenEntry> entry;
};

TokenSlot& slot() {
    static TokenSlot s;
    return s;
}

}  // namespace

void forget_identity_token() {
    std::lock_guard lock(slot().mu);
    slot().entry.reset();
}

std::optional<IdentityTokenEntry> cached_identity_token() {
    std::lock_guard lock(slot().mu);
    // The copy is made under the lock, so the caller holds nothing that a later replacement could
    // change.
    return slot().entry;
}

Task<DirectoryResult<std::string>> directory_identity_token(DirectoryContext ctx, DirectoryConfig config) {
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    const std::string session = *config.session_token;
    const std::string audience = config.directory_base_url();
    // Taken before the request, so the time spent on the exchange counts against the default
    // lifetime.
    const std::int64_t start = ctx.clock->unix_seconds();
    {
        std::lock_guard lock(slot().mu);
        const auto& e = slot().entry;
        // The comparison is strict: with 301 seconds left the token is reused, with exactly 300 a
        // new one is asked for.
        if (e && e->session_token == session && e->audience == audience && e->expires_at - start > kFreshMargin)
            co_return e->token;
    }
    const http::Client client = directory_http_client(ctx);
    json::Object body;
    body.insert_or_assign("audience", audience);
    auto request = directory_request("POST", config.api_base_url() + "/v1/account/identity-token", session,
                                     json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    auto value = directory_read_json<json::Value>(*sent);
    if (!value.ok()) co_return std::move(value).failure();
    const json::Value* token = value->find("token");
    if (!token || !token->is_string()) co_return directory_failure(identity_token_missing_text());
    // With this default the entry serves calls that start less than 300 seconds after this one, as
    // 600 minus the margin leaves 300. An expiry that is missing, not a string or unparsable keeps
    // it.
    std::int64_t expires_at = start + kDefaultLifetime;
    if (const json::Value* expiry = value->find("expiresAt"); expiry && expiry->is_string()) {
        if (auto read = parse_rfc3339_seconds(expiry->as_string())) expires_at = *read;
    }
    {
        std::lock_guard lock(slot().mu);
        slot().entry = IdentityTokenEntry{session, audience, token->as_string(), expires_at};
    }
    co_return token->as_string();
}

}  // namespace velta::veltatransfer
