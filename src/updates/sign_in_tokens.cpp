/*
 * Turns the stored sign-in tokens into the Authorization header of an update request.
 * update_auth_headers drives the rest: it loads the token file, holds the expiry against the
 * clock, refreshes through the provider when the access token is stale, writes the new tokens
 * back, and turns to the device token when that path yields nothing. Storing and loading do their
 * file work on the calling thread, so the coroutine hands both to the blocking pool and awaits
 * them before it goes on.
 */
#include "updates/sign_in_tokens.h"

#include <tuple>

#include "core/log.h"
#include "http/form_encoding.h"
#include "json/convert.h"
#include "json/record.h"
#include "text/utf8_lossy.h"
#include "core/runtime.h"

using velta::updates::Tokens;

// These keys are the stored file's format as well as the struct's mapping: serialising and parsing
// both go through this table, so a renamed required key would make token files already on disk
// unreadable.
template <>
struct velta::json::Record<Tokens> {
    static constexpr std::string_view name = "Tokens";
    static constexpr auto fields = std::tuple{
        json::required("access_token", &Tokens::access_token),
        json::optional("refresh_token", &Tokens::refresh_token),
        json::required("expires_at", &Tokens::expires_at),
    };
};

namespace velta::updates {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::updates::desktop";

// Refuses control bytes other than tab, so a token holding a line break cannot add a header of its
// own. The bytes are read as unsigned: as signed char, 0xC3 would be negative and count as below
// 0x20.
bool header_safe(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != 0x09) || c == 0x7f) return false;
    return true;
}

}  // namespace

std::string serialize_tokens(const Tokens& t) { return json::to_text(t); }

std::optional<Tokens> parse_tokens(std::string_view text) {
    auto t = json::from_text<Tokens>(text);
    if (!t.ok()) return std::nullopt;
    return std::move(t).value();
}

// The comparison is strict. With expires_at 1000 and margin 60, 939 still passes (999 < 1000) and
// 940 does not.
bool tokens_valid_for(const Tokens& t, std::uint64_t now_unix, std::uint64_t margin) {
    return now_unix + margin < t.expires_at;
}

// Writes only the sealed text: without a protection, or when sealing fails, it returns an error
// before the file is touched.
PluginResult<> store_signin_tokens(const DataFiles& files, const Tokens& t) {
    auto dir = plugin_data_dir(files);
    if (!dir) return dir.error();
    if (!files.protection) return PluginError::local_state("no protection for the tokens");
    auto sealed = files.protection->protect(serialize_tokens(t));
    if (!sealed.ok()) return PluginError::local_state(sealed.error().text());
    return write_file_creating_parent(dir.value() / kSignInTokenFile, sealed.value());
}

// A missing folder, an unreadable file and a text that does not parse all give the same empty
// result, so the caller simply goes on as if nobody had signed in.
std::optional<Tokens> load_signin_tokens(const DataFiles& files) {
    auto dir = plugin_data_dir(files);
    if (!dir) return std::nullopt;
    auto content = read_whole_file(dir.value() / kSignInTokenFile);
    if (!content) return std::nullopt;
    return parse_tokens(unprotect_or_plain(files, std::move(*content)));
}

Task<PluginResult<Tokens>> refresh_tokens(const OidcClient& client, std::string refresh_token) {
    auto discovering = fetch_discovery(client);
    auto discovery = co_await std::move(discovering);
    if (!discovery) co_return discovery.error();
    // The token endpoint comes from the discovery reply, not from our configuration, so it is
    // checked before the refresh token is put into a request for it.
    if (!tls_or_loopback(discovery->token_endpoint))
        co_return login_invalid_response("adresse sans TLS refusée : " + discovery->token_endpoint);
    http::Request request{.method = "POST", .url = discovery->token_endpoint};
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = http::form_urlencode(
        {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client.client_id}});
    auto sending = client.http->send(std::move(request));
    auto outcome = co_await std::move(sending);
    // Only a transport failure ends here; a reply of whatever status goes on to read_token_reply.
    if (auto* e = std::get_if<http::HttpError>(&outcome)) co_return login_unreachable(e->text);
    auto tokens = read_token_reply(std::get<http::Response>(outcome), *client.clock);
    if (!tokens) co_return tokens.error();
    // A provider that does not rotate refresh tokens answers none: keep ours.
    if (!tokens->refresh_token) tokens->refresh_token = std::move(refresh_token);
    co_return std::move(tokens).value();
}

Task<std::vector<http::Header>> update_auth_headers(const Config& config, const DataFiles& files,
                                                    const SignInEnv& env) {
    std::optional<std::string> token;
    if (config.authentik) {
        // The protection's key comes from the Secret Service: off the runtime.
        auto loading = run_blocking(env.http.blocking, [&files] { return load_signin_tokens(files); });
        if (auto stored = co_await std::move(loading)) {
            const auto now = env.clock->unix_seconds();
            // A clock before 1970 counts as 0. Cast directly, -100 would become 2^64 - 100 and
            // make a good token look expired.
            if (tokens_valid_for(*stored, now < 0 ? 0 : static_cast<std::uint64_t>(now), kFreshnessMargin)) {
                token = stored->access_token;
            } else if (stored->refresh_token) {
                http::Client http(env.http, {});
                OidcClient client{&http, config.authentik->issuer, config.authentik->client_id, env.clock};
                auto refreshing = refresh_tokens(client, *stored->refresh_token);
                auto fresh = co_await std::move(refreshing);
                // A failed refresh is only logged: `token` stays empty and the device token gets
                // its turn below.
                if (!fresh) {
                    log::warn(kLogTarget, "rafraîchissement Authentik impossible error=\"{}\"", fresh.error().text());
                } else {
                    // The result of storing is dropped on purpose of the flow: the fresh access
                    // token serves this request even when it could not be saved.
                    auto storing = run_blocking(env.http.blocking,
                                                  [&files, &fresh] { return store_signin_tokens(files, fresh.value()); });
                    (void)co_await std::move(storing);
                    token = fresh->access_token;
                }
            }
        }
    }
    // Reached without a token when sign-in is not configured, nothing is stored, the token is
    // stale with no refresh token beside it, or the refresh failed.
    if (!token) {
        auto reading = run_blocking(env.http.blocking, [&files] { return read_unlock_token(files); });
        token = co_await std::move(reading);
    }
    if (!token) co_return std::vector<http::Header>{};
    std::string value = "Bearer " + *token;
    // A token unfit for a header gives a request without authorisation, not an error.
    if (!header_safe(value)) co_return std::vector<http::Header>{};
    co_return std::vector<http::Header>{{"Authorization", std::move(value)}};
}

}  // namespace velta::updates
