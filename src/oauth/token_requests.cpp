/*
 * Posts a token form to Google or Microsoft and turns the answer into one TokenReply shape. Both
 * request functions take the same path: post_form sends the form and sorts transport failures, a
 * status outside 200 to 299 hands the body to that provider's error mapper, and only a success
 * body is parsed as JSON. They part at expires_in, where Google's must be a non-negative integer
 * and Microsoft's goes through the more lenient microsoft_expires_in. token_expiry then turns a
 * lifetime into an end time. Requests share no state here, since each builds its own client from
 * the environment.
 */
#include "oauth/token_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

#include "core/ui_language.h"
#include "json/convert.h"
#include "net/http_lookup.h"
#include "oauth/oauth_errors.h"

namespace velta::oauth {

namespace {

constexpr std::size_t kTokenBodyCap = 64 * 1024;
// Stands in for the JSON reader's own error, which both request functions drop.
constexpr std::string_view kDecodeError = "error decoding response body";

struct GoogleToken {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> id_token;
};

// expires_in stays a raw JSON value because it may come as a number or as a string; with an
// integer field, "3600" in quotes could not be taken.
struct MsToken {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<json::Value> expires_in;
    std::optional<std::string> id_token;
};

// Each prefix ends in a colon and a space, so the detail is appended with no separator.
struct Provider {
    std::string_view connecting_fr, connecting_en, connecting_de;
    std::string_view unreadable_fr, unreadable_en, unreadable_de;
};

constexpr Provider kGoogle{"connexion à Google : ", "connecting to Google: ", "Verbindung zu Google: ",
                           "réponse Google illisible : ", "unreadable Google response: ",
                           "unlesbare Antwort von Google: "};
constexpr Provider kMicrosoft{"connexion à Microsoft : ", "connecting to Microsoft: ", "Verbindung zu Microsoft: ",
                              "réponse Microsoft illisible : ", "unreadable Microsoft response: ",
                              "unlesbare Antwort von Microsoft: "};

AppError connecting(const Provider& p, std::string_view detail) {
    return AppError::message(
        fmt::format("{}{}", localized(p.connecting_fr, p.connecting_en, p.connecting_de), detail));
}

AppError unreadable(const Provider& p, std::string_view detail) {
    return AppError::message(
        fmt::format("{}{}", localized(p.unreadable_fr, p.unreadable_en, p.unreadable_de), detail));
}

// Posts the form; a reply (any status) or the provider's sending error.
Task<Result<http::Response>> post_form(const OAuthEnvironment& env, const std::string& url, const http::Form& form,
                                       const Provider& p) {
    http::Client client = oauth_http_client(env);
    http::Request req{.method = "POST",
                      .url = url,
                      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                      .body = http::form_urlencode(form)};
    auto sent = client.send(std::move(req));
    http::Outcome outcome = co_await std::move(sent);
    // Every HttpError returns inside this block, so the std::get below is not reached with one.
    if (auto* e = std::get_if<http::HttpError>(&outcome)) {
        // A body that could not be taken is an unreadable reply, not a failed send.
        if (e->stage == http::HttpError::Stage::Body) co_return unreadable(p, e->text);
        co_return connecting(p, e->text);
    }
    co_return std::move(std::get<http::Response>(outcome));
}

// A redirect status such as 302 is no success, so its body goes to the provider's error mapper.
bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

OAuthEnvironment token_environment(http::Environment web, ProviderSettings providers, net::HostResolver resolver) {
    // Set before web is moved into the result. The timeout is not named there and keeps its
    // default of 20000 ms.
    web.lookup = net::http_lookup(net::LookupLane::mail_servers, std::move(resolver));
    return OAuthEnvironment{std::move(web), std::move(providers)};
}

}  // namespace velta::oauth

// Stands outside velta::oauth because a specialization must sit in a namespace enclosing its
// template, and ahead of the from_text call that uses it. All fields are optional: a reply without
// access_token still parses, and the caller finds an empty optional.
template <>
struct velta::json::Record<velta::oauth::GoogleToken> {
    using T = velta::oauth::GoogleToken;
    static constexpr std::string_view name = "GoogleToken";
    static constexpr auto fields = std::tuple{
        json::optional("access_token", &T::access_token),
        json::optional("refresh_token", &T::refresh_token),
        json::optional("expires_in", &T::expires_in),
        json::optional("id_token", &T::id_token),
    };
};

template <>
struct velta::json::Record<velta::oauth::MsToken> {
    using T = velta::oauth::MsToken;
    static constexpr std::string_view name = "MsToken";
    static constexpr auto fields = std::tuple{
        json::optional("access_token", &T::access_token),
        json::optional("refresh_token", &T::refresh_token),
        json::optional("expires_in", &T::expires_in),
        json::optional("id_token", &T::id_token),
    };
};

namespace velta::oauth {

http::Client oauth_http_client(const OAuthEnvironment& env) {
    return http::Client(env.http, http::ClientOptions{.timeout = env.timeout, .max_body = kTokenBodyCap});
}

// A null raw means the field is absent. Negative numbers come back unchanged, -5 as -5;
// token_expiry is what raises them to 0.
std::int64_t microsoft_expires_in(const json::Value* raw) {
    if (!raw) return 3600;
    if (const auto* i = raw->if_int()) return *i;
    // A value above the signed 64-bit maximum would turn negative in the cast, so it falls back to
    // 3600.
    if (const auto* u = raw->if_uint())
        return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(*u)
                                                                                           : 3600;
    if (const auto* s = raw->if_string()) {
        std::string_view t = *s;
        bool negative = false;
        // from_chars takes a minus but no plus, so the sign is cut off here and only a minus is
        // put back: "+3600" is parsed as "3600", "-5" as "-5".
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
            negative = t.front() == '-';
            t.remove_prefix(1);
        }
        // Rejects an empty string, a lone sign, a second sign, blanks and fractions: "3600.5"
        // gives 3600.
        if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 3600;
        std::string digits = negative ? "-" + std::string(t) : std::string(t);
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // All characters are digits by now, so this catches numbers too large for 64 bits.
        if (ec != std::errc{} || end != digits.data() + digits.size()) return 3600;
        return v;
    }
    return 3600;
}

// With now = 1000, a lifetime of -5 gives 1000, and 9999999 is cut to 2592000 and gives 2593000.
std::int64_t token_expiry(std::int64_t now, std::int64_t expires_in) {
    constexpr std::int64_t kMaxLifetime = 30LL * 24 * 3600;
    const std::int64_t life = std::clamp<std::int64_t>(expires_in, 0, kMaxLifetime);
    // Compares by subtraction because now + life could itself overflow. life is never negative, so
    // the subtraction cannot.
    if (now > std::numeric_limits<std::int64_t>::max() - life) return std::numeric_limits<std::int64_t>::max();
    return now + life;
}

Task<Result<TokenReply>> google_token_request(const OAuthEnvironment& env, http::Form form) {
    // post_form takes the form by reference; form is a parameter of this coroutine and lives in
    // its frame until the await is done.
    auto posted = post_form(env, env.providers.google.token_url, form, kGoogle);
    auto reply = co_await std::move(posted);
    if (!reply.ok()) co_return std::move(reply).error();
    if (!success(reply->status)) co_return google_token_error(reply->body);
    auto token = json::from_text<GoogleToken>(reply->body);
    // The parse result is tested first, since the token can be read only after a success. A
    // negative lifetime makes the whole reply unreadable, while the Microsoft path lets it
    // through.
    if (!token.ok() || (token->expires_in && *token->expires_in < 0)) co_return unreadable(kGoogle, kDecodeError);
    TokenReply out;
    out.access_token = std::move(token->access_token);
    out.refresh_token = std::move(token->refresh_token);
    out.id_token = std::move(token->id_token);
    out.expires_in = token->expires_in.value_or(3600);
    co_return out;
}

Task<Result<TokenReply>> microsoft_token_request(const OAuthEnvironment& env, http::Form form) {
    auto posted = post_form(env, env.providers.microsoft.token_url, form, kMicrosoft);
    auto reply = co_await std::move(posted);
    if (!reply.ok()) co_return std::move(reply).error();
    if (!success(reply->status)) co_return microsoft_token_error(reply->body);
    auto token = json::from_text<MsToken>(reply->body);
    if (!token.ok()) co_return unreadable(kMicrosoft, kDecodeError);
    TokenReply out;
    out.access_token = std::move(token->access_token);
    out.refresh_token = std::move(token->refresh_token);
    out.id_token = std::move(token->id_token);
    // An explicit JSON null counts as an absent field and gives 3600. The pointer refers into
    // token, which outlives the call.
    out.expires_in = microsoft_expires_in(token->expires_in && !token->expires_in->is_null() ? &*token->expires_in
                                                                                           : nullptr);
    co_return out;
}

}  // namespace velta::oauth
