#pragma once
// The token-endpoint calls of both grants (code exchange at sign-in,
// refresh): post the caller's form, read the reply, map the refusals.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "http/form_encoding.h"
#include "http/http_client.h"
#include "json/value.h"
#include "net/name_lookup.h"
#include "oauth/provider_settings.h"

namespace velta::oauth {

// What a token request needs besides its form; the application state holds
// one, tests build theirs with loopback endpoints and a short limit.
struct OAuthEnvironment {
    http::Environment http;
    ProviderSettings providers;
    std::chrono::milliseconds timeout{20000};
};

// The program's: `web`'s engine, with the names of the token endpoints
// looked up through `resolver` on the mail servers' lane. An OAuth
// account's sign-in waits on its refresh, which is part of reaching its
// mail server: hung web lookups must not hold it.
OAuthEnvironment token_environment(http::Environment web, ProviderSettings providers,
                                   net::HostResolver resolver = net::system_resolver());

struct TokenReply {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::int64_t expires_in = 3600;
};

// The client of every token request: no user agent or headers of its own,
// the limit of `env`, a small body cap, no redirects.
http::Client oauth_http_client(const OAuthEnvironment& env);

// `env` must outlive the request (await it directly).
Task<Result<TokenReply>> google_token_request(const OAuthEnvironment& env, http::Form form);
Task<Result<TokenReply>> microsoft_token_request(const OAuthEnvironment& env, http::Form form);

// Microsoft's expires_in: an integer in 64 bits, or a string of an optional
// sign and digits that fits; anything else 3600.
std::int64_t microsoft_expires_in(const json::Value* raw);

// now + expires_in, with expires_in held to 0 … 30 days, so no provider
// value can overflow the expiry.
std::int64_t token_expiry(std::int64_t now, std::int64_t expires_in);

}  // namespace velta::oauth
