#pragma once
// The sign-in at the maker's identity provider: OpenID discovery, the
// authorization code with PKCE (S256) through the user's browser and a
// one-shot listener on 127.0.0.1, and the code exchange. A public client:
// no secret, no nonce, no ID-token check. Errors are French texts carried
// as the plugin's sign-in error.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "http/http_client.h"
#include "oauth/loopback_listener.h"
#include "updates/plugin_result.h"

namespace velta::updates {

// The sign-in error texts.
PluginError login_unreachable(std::string_view http_text);
PluginError login_callback_server(std::string_view os_text);
PluginError login_timed_out();
PluginError login_invalid_response(std::string_view text);
PluginError login_refused(std::string_view text);

inline constexpr std::string_view kUnexpectedState = "state inattendu (requête qui ne vient pas de cette connexion)";
inline constexpr std::size_t kCallbackReadSize = 8192;

struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_at = 0;
};

struct Discovery {
    std::string authorization_endpoint;
    std::string token_endpoint;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 300;
};

struct OidcClient {
    const http::Client* http = nullptr;
    std::string issuer;
    std::string client_id;
    const Clock* clock = nullptr;
};

// Hands the URL to the user's browser and returns without waiting for it.
using BrowserOpener = std::function<Task<Result<>>(std::string url)>;

// What one sign-in or refresh needs besides the configuration.
struct SignInEnv {
    http::Environment http;
    Clock* clock = &system_clock();
    RandomFill random;
    BrowserOpener open_browser;
    std::chrono::seconds callback_limit{300};
    Duration read_limit = std::chrono::seconds(5);
};

// An address that carries a password, a code or a token: https, or plain
// http to a loopback host only.
bool tls_or_loopback(std::string_view url);

PluginResult<std::string> random_urlsafe(const RandomFill& random, std::size_t n);
std::string pkce_challenge(std::string_view verifier);
Tokens tokens_from_response(TokenResponse r, const Clock& clock);

Task<PluginResult<Discovery>> fetch_discovery(const OidcClient& client);
PluginResult<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view challenge,
                                            std::string_view state);
Task<PluginResult<http::Response>> exchange_code(const OidcClient& client, std::string token_endpoint,
                                                 std::string code, std::string redirect_uri, std::string verifier);
PluginResult<Tokens> read_token_reply(const http::Response& reply, const Clock& clock);

// The loopback replies.
std::string_view callback_not_found_reply();
std::string_view callback_bad_request_reply();
std::string callback_success_reply();
std::string callback_failure_reply();

// Form pairs of a query, in order ("+" a space, escapes decoded, bad UTF-8 replaced).
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

// Answers every connection until one carries the expected state; each
// connection is read once, within `read_limit`. The caller bounds the
// whole wait.
Task<PluginResult<std::string>> wait_for_callback(asio::ip::tcp::acceptor& listener, std::string expected_state,
                                                  Clock& clock, Duration read_limit);

// Steps discovery to token reply; the browser failure is a local-state error.
Task<PluginResult<Tokens>> oidc_login(const OidcClient& client, const SignInEnv& env);

}  // namespace velta::updates
