/*
 * Signs the user in through the system browser with the OpenID Connect authorization code flow and
 * PKCE. oidc_login runs the steps in order: it fetches the issuer's discovery document, binds a
 * loopback port, opens the authorization page, waits for the browser to come back to that port,
 * and trades the code for tokens. The state value ties the callback to this attempt, and the
 * verifier ties the code exchange to the challenge sent earlier. Failures travel as PluginError
 * values, and the first one ends the sign-in.
 */
#include "updates/oidc.h"

#include <openssl/sha.h>

#include <memory>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>

#include "core/base64.h"
#include "core/with_timeout.h"
#include "http/form_encoding.h"
#include "http/url.h"
#include "json/convert.h"
#include "json/record.h"
#include "oauth/pkce.h"
#include "text/utf8_lossy.h"

using velta::updates::Discovery;
using velta::updates::TokenResponse;

// These specializations must be declared before json::from_text is used with the two types further
// down, or the compiler would already have settled on the general template.
template <>
struct velta::json::Record<Discovery> {
    static constexpr std::string_view name = "Discovery";
    static constexpr auto fields = std::tuple{
        json::required("authorization_endpoint", &Discovery::authorization_endpoint),
        json::required("token_endpoint", &Discovery::token_endpoint),
    };
};

template <>
struct velta::json::Record<TokenResponse> {
    static constexpr std::string_view name = "TokenResponse";
    // OAuth lets a server leave out the refresh token and the lifetime, so only the access token
    // is required here.
    static constexpr auto fields = std::tuple{
        json::required("access_token", &TokenResponse::access_token),
        json::defaulted("refresh_token", &TokenResponse::refresh_token),
        json::defaulted("expires_in", &TokenResponse::expires_in),
    };
};

namespace velta::updates {

using asio::ip::tcp;

namespace {

// Fixed replies without a body: the zero length and "Connection: close" tell the browser that
// nothing more will come.
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSuccessBody =
    "<!doctype html><meta charset=utf-8><title>Connexion</title><body style=\"font-family:system-ui;margin:3rem\">"
    "<h1>Connexion réussie</h1><p>Vous pouvez fermer cet onglet et revenir à l'application.</p>";
constexpr std::string_view kFailureBody =
    "<!doctype html><meta charset=utf-8><title>Connexion</title><body style=\"font-family:system-ui;margin:3rem\">"
    "<h1>Connexion échouée</h1><p>Revenez à l'application pour réessayer.</p>";

// The length is counted in bytes, as HTTP wants, so the accented letters in the pages, two bytes
// each in UTF-8, are counted correctly.
std::string html_reply(std::string_view body) {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Returns -1 for anything but a hex digit, which form_decode uses to recognise a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one form-encoded name or value: "a+b%21" becomes "a b!". A "%" without two hex digits
// after it is kept as it stands, so "100%" survives. UTF-8 is repaired only at the end, because
// one character may span several escapes, as in "%C3%A9".
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return mail::utf8_lossy_moved(std::move(out));
}

// With a repeated name the first pair wins. The pointer leads into `pairs` and is valid only as
// long as that vector lives unchanged.
const std::string* first_named(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return &v;
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The request target of the first line; empty when the line has no second word.
std::string_view target_of(std::string_view text) {
    // For "GET /callback?code=x HTTP/1.1" the second word, "/callback?code=x", is returned. It is
    // a view into `text`, which must outlive it.
    std::string_view line = text.substr(0, text.find('\n'));
    std::size_t i = 0;
    auto word = [&]() -> std::string_view {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        return line.substr(start, i - start);
    };
    if (word().empty()) return {};
    return word();
}

// Reads once, so only what arrives in that first piece, at most kCallbackReadSize bytes, is looked
// at. The coroutine holds its own share of the socket, which therefore lives as long as the read
// does. On failure the error comes back with an empty buffer.
Task<std::pair<boost::system::error_code, std::string>> read_once(std::shared_ptr<tcp::socket> socket) {
    std::string buf(kCallbackReadSize, '\0');
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf.data(), buf.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    buf.resize(n);
    co_return std::pair{ec, std::move(buf)};
}

// `bytes` is taken by value so that the text stays alive in the coroutine while the write is
// pending. Errors are dropped on purpose: a browser that has already gone must not change the
// outcome of the sign-in. Empty `bytes` simply close the connection.
Task<void> reply_and_close(std::shared_ptr<tcp::socket> socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    (void)ec;
    (void)n;
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
}

// A clock set before 1970 counts as 0; the plain cast would turn a negative value into a huge one.
std::uint64_t unix_now(const Clock& clock) {
    const auto s = clock.unix_seconds();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

PluginError login_unreachable(std::string_view t) { return PluginError::login("Authentik injoignable : " + std::string(t)); }
PluginError login_callback_server(std::string_view t) {
    return PluginError::login("serveur local de retour : " + std::string(t));
}
PluginError login_timed_out() { return PluginError::login("connexion non terminée à temps"); }
PluginError login_invalid_response(std::string_view t) {
    return PluginError::login("réponse de connexion invalide : " + std::string(t));
}
PluginError login_refused(std::string_view t) { return PluginError::login("Authentik a refusé : " + std::string(t)); }

// Accepts https for any host and plain http only for a loopback host; an address that does not
// parse is refused.
bool tls_or_loopback(std::string_view url) {
    auto parts = http::parse_url(url);
    if (!parts) return false;
    return parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host));
}

// Returns `n` random bytes as unpadded base64url text, four characters for every three bytes,
// which can go into a URL without escaping. A missing or failing random source is an error; there
// is no weaker fallback.
PluginResult<std::string> random_urlsafe(const RandomFill& random, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    if (!random) return PluginError::local_state("no random source");
    auto filled = random(bytes);
    if (!filled.ok()) return PluginError::local_state(filled.error().text());
    return base64url_nopad_encode(bytes);
}

std::string pkce_challenge(std::string_view verifier) { return oauth::s256_challenge(verifier); }

// Turns the relative lifetime into an absolute time: 300 seconds received at 1000 is stored as
// 1300. It should therefore be called as soon as the reply is in.
Tokens tokens_from_response(TokenResponse r, const Clock& clock) {
    return Tokens{std::move(r.access_token), std::move(r.refresh_token), unix_now(clock) + r.expires_in};
}

Task<PluginResult<Discovery>> fetch_discovery(const OidcClient& client) {
    // Trailing slashes are removed first, so an issuer written with or without one gives the same
    // address.
    const std::string url = trim_trailing_slashes(client.issuer) + "/.well-known/openid-configuration";
    if (!tls_or_loopback(url)) co_return login_invalid_response("adresse sans TLS refusée : " + url);
    auto sending = client.http->send({.url = url});
    auto outcome = co_await std::move(sending);
    if (auto* e = std::get_if<http::HttpError>(&outcome)) co_return login_unreachable(e->text);
    const auto& reply = std::get<http::Response>(outcome);
    // Only statuses from 400 to 599 are refused here; any other reply has to pass as a discovery
    // document below.
    if (reply.status >= 400 && reply.status <= 599) co_return login_unreachable("HTTP " + std::to_string(reply.status));
    auto doc = json::from_text<Discovery>(reply.body);
    if (!doc.ok()) co_return login_unreachable(doc.error().text());
    co_return std::move(doc).value();
}

// Appends the request's parameters to the endpoint and keeps any query it already has. The
// challenge is sent here, while the verifier behind it is held back until exchange_code.
PluginResult<std::string> authorization_url(std::string_view endpoint, std::string_view client_id,
                                            std::string_view redirect_uri, std::string_view challenge,
                                            std::string_view state) {
    auto parts = http::parse_url(endpoint);
    if (!parts) return login_invalid_response("adresse d'autorisation non absolue : " + std::string(endpoint));
    std::string url = parts->text;
    std::string fragment;
    // The fragment is set aside and put back at the end; parameters added after "#" would never
    // reach the server.
    if (auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    const auto q = url.find('?');
    // "/a" gets "?", "/a?x=1" gets "&", and "/a?" or "/a?x=1&" need nothing more.
    if (q == std::string::npos) url += '?';
    else if (q + 1 != url.size() && url.back() != '&') url += '&';
    url += http::form_urlencode({{"response_type", "code"},
                                 {"client_id", std::string(client_id)},
                                 {"redirect_uri", std::string(redirect_uri)},
                                 {"scope", "openid profile email offline_access"},
                                 {"code_challenge", std::string(challenge)},
                                 {"code_challenge_method", "S256"},
                                 {"state", std::string(state)}});
    return url + fragment;
}

Task<PluginResult<http::Response>> exchange_code(const OidcClient& client, std::string token_endpoint,
                                                 std::string code, std::string redirect_uri, std::string verifier) {
    // Checked before anything is sent, since the request carries the code and the verifier, and
    // this address comes from the discovery document.
    if (!tls_or_loopback(token_endpoint)) co_return login_invalid_response("adresse sans TLS refusée : " + token_endpoint);
    http::Request request{.method = "POST", .url = token_endpoint};
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    // The redirect address must be the very one sent in the authorization request, or the server
    // refuses the code. No client secret is sent; the verifier shows that the request comes from
    // whoever started the sign-in.
    request.body = http::form_urlencode({{"grant_type", "authorization_code"},
                                         {"code", std::move(code)},
                                         {"redirect_uri", std::move(redirect_uri)},
                                         {"client_id", client.client_id},
                                         {"code_verifier", std::move(verifier)}});
    auto sending = client.http->send(std::move(request));
    auto outcome = co_await std::move(sending);
    if (auto* e = std::get_if<http::HttpError>(&outcome)) co_return login_unreachable(e->text);
    // Returned whatever its status; read_token_reply tells success from refusal.
    co_return std::get<http::Response>(std::move(outcome));
}

PluginResult<Tokens> read_token_reply(const http::Response& reply, const Clock& clock) {
    // Outside 200 to 299 the server's own body becomes the message, made valid UTF-8 first because
    // it can hold any bytes.
    if (reply.status < 200 || reply.status > 299) return login_refused(mail::utf8_lossy(reply.body));
    auto read = json::from_text<TokenResponse>(reply.body);
    if (!read.ok()) return login_unreachable(read.error().text());
    return tokens_from_response(std::move(read).value(), clock);
}

std::string_view callback_not_found_reply() { return kNotFound; }
std::string_view callback_bad_request_reply() { return kBadRequest; }
std::string callback_success_reply() { return html_reply(kSuccessBody); }
std::string callback_failure_reply() { return html_reply(kFailureBody); }

// Splits a query into decoded pairs in their original order, repeats included. Splitting comes
// before decoding, so an escaped "&" or "=" stays inside its value. "a=1&&b" gives ("a", "1") and
// ("b", ""): empty pieces are skipped, and a name without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            out.emplace_back(form_decode(piece.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Serves connections one at a time until one brings the expected state, then returns its code or
// the error it reports. It has no overall time limit of its own; oidc_login puts one around it.
// `listener` and `clock` are references and must outlive the wait.
Task<PluginResult<std::string>> wait_for_callback(tcp::acceptor& listener, std::string expected_state, Clock& clock,
                                                  Duration read_limit) {
    for (;;) {
        auto [ec, accepted] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return login_callback_server(ec.message());
        auto socket = std::make_shared<tcp::socket>(std::move(accepted));
        // A connection that stays silent is dropped after its read limit,
        // so it cannot hold the sign-in up.
        auto reading = read_once(socket);
        auto read = co_await with_timeout(clock, read_limit, std::move(reading));
        // An empty `read` means the limit ran out. That case and a peer that closes without
        // sending anything only drop the connection; another read error ends the sign-in.
        if (!read || (read->first && read->second.empty())) {
            if (read && read->first != asio::error::eof) co_return login_callback_server(read->first.message());
            auto closing = reply_and_close(socket, {});
            co_await std::move(closing);
            continue;
        }
        // `target` is a view into this string, so the string has to stay until the query has been
        // parsed.
        const std::string text = mail::utf8_lossy(read->second);
        const std::string_view target = target_of(text);
        // Browsers also ask for other things, such as an icon; these get a 404 and the wait goes
        // on. The prefix is ten characters long, which is where the query starts below.
        if (target.size() < 10 || !target.starts_with("/callback?")) {
            auto answering = reply_and_close(socket, std::string(kNotFound));
            co_await std::move(answering);
            continue;
        }
        const auto pairs = parse_query_pairs(target.substr(10));
        // The state first: a page that only guessed the port neither ends
        // nor fails this sign-in.
        const std::string* state = first_named(pairs, "state");
        if (!state || *state != expected_state) {
            auto answering = reply_and_close(socket, std::string(kBadRequest));
            co_await std::move(answering);
            continue;
        }
        if (const std::string* error = first_named(pairs, "error")) {
            auto answering = reply_and_close(socket, callback_failure_reply());
            co_await std::move(answering);
            co_return login_refused(*error);
        }
        const std::string* code = first_named(pairs, "code");
        // The state matched, so this is the answer to the current attempt and waiting longer would
        // bring nothing: the browser gets the failure page and the sign-in ends.
        if (!code) {
            auto answering = reply_and_close(socket, callback_failure_reply());
            co_await std::move(answering);
            co_return login_invalid_response("code absent");
        }
        // The page confirms only that the callback arrived; the code is exchanged afterwards, in
        // oidc_login.
        auto answering = reply_and_close(socket, callback_success_reply());
        co_await std::move(answering);
        co_return *code;
    }
}

Task<PluginResult<Tokens>> oidc_login(const OidcClient& client, const SignInEnv& env) {
    auto discovering = fetch_discovery(client);
    auto discovery = co_await std::move(discovering);
    if (!discovery) co_return discovery.error();

    auto ex = co_await asio::this_coro::executor;
    // Bound before the browser opens, because the redirect address needs the port number and the
    // callback must find a listener.
    auto bound = oauth::bind_loopback(ex, "127.0.0.1");
    if (!bound.ok()) co_return login_callback_server(bound.error().text());
    std::unique_ptr<tcp::acceptor> listener = std::move(bound.value().v4);
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(bound.value().port) + "/callback";

    // 48 bytes give a verifier of 64 characters, within the 43 to 128 that PKCE allows; 24 bytes
    // give a state of 32.
    auto verifier = random_urlsafe(env.random, 48);
    if (!verifier) co_return verifier.error();
    auto state = random_urlsafe(env.random, 24);
    if (!state) co_return state.error();
    auto url = authorization_url(discovery->authorization_endpoint, client.client_id, redirect_uri,
                                 pkce_challenge(verifier.value()), state.value());
    if (!url) co_return url.error();

    auto opening = env.open_browser(std::move(url).value());
    auto opened = co_await std::move(opening);
    if (!opened.ok()) co_return PluginError::local_state(opened.error().text());

    auto waiting = wait_for_callback(*listener, state.value(), *env.clock, env.read_limit);
    // The result has two layers: the outer one is empty when callback_limit ran out, the inner one
    // holds the code or the error from the wait.
    auto code = co_await with_timeout(*env.clock, env.callback_limit, std::move(waiting));
    boost::system::error_code ignored;
    // Closed as soon as the wait is over, before the result is examined, so the port is released
    // on success, error and timeout alike.
    listener->close(ignored);
    if (!code) co_return login_timed_out();
    if (!*code) co_return code->error();

    auto exchanging = exchange_code(client, discovery->token_endpoint, code->value(), redirect_uri, verifier.value());
    auto reply = co_await std::move(exchanging);
    if (!reply) co_return reply.error();
    co_return read_token_reply(reply.value(), *client.clock);
}

}  // namespace velta::updates
