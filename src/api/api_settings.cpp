/*
 * Settles where the mail API is reached and with which bearer, and sends requests to it. A base
 * URL is checked strictly when saved, with an error that says why, but leniently when loaded,
 * where an unusable value gives way to the default. api_load_access joins that URL with the stored
 * key or the session's token. api_send follows redirects itself, so that each hop passes the same
 * URL rule as the setting and the authorization header stays with its origin.
 */
#include "api/api_settings.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "platform/context/deployment.h"
#include "storage/db/settings.h"
#include "core/ascii_case.h"
#include "json/convert.h"
#include "json/record.h"

namespace velta::api {

}  // namespace velta::api

namespace velta::json {
// Specialized before api_error_code below parses an ErrorBody, which is why the api namespace is
// closed and opened again around it.
template <>
struct Record<api::ErrorBody> {
    static constexpr std::string_view name = "ErrorBody";
    static constexpr auto fields = std::tuple{json::required("error", &api::ErrorBody::error)};
};
}  // namespace velta::json

namespace velta::api {

namespace {

std::string_view service_word(ServiceUrl service) {
    if (service == ServiceUrl::Directory) return localized("de l'annuaire", "directory", "Verzeichnis");
    return localized("de l'API", "API", "API");
}

http::Client mail_api_client(const http::Environment& env, std::size_t max_body, std::chrono::seconds limit) {
    http::ClientOptions options;
    options.user_agent = "Corvane/" + std::string(kProductVersion);
    // The language is read when the client is made: a later change reaches only clients made after
    // it.
    options.default_headers = {{"Accept-Language", std::string(ui_language_code(ui_language()))}};
    options.timeout = limit;
    options.max_body = max_body;
    return http::Client(env, std::move(options));
}

// `sent`: an earlier hop of the request reached the service.
http::HttpError hop_refused(std::string text, bool sent = false) {
    http::HttpError e;
    e.text = std::move(text);
    e.request_sent = sent;
    return e;
}

// Other 3xx statuses, such as 304, are handed to the caller as answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string default_api_base_url() { return "https://" + std::string(platform::deployment::kServiceApiHost); }

bool is_allowed_service_url(const http::UrlParts& url) {
    if (url.host.empty()) return false;
    if (url.scheme == "https") return true;
    return url.scheme == "http" && http::is_loopback_host(url.host);
}

// Has no failure to report: an unset, blank, unparsable or refused value gives `fallback`, so a
// bad stored URL does not keep the settings from loading.
std::string base_url_or_default(const std::optional<std::string>& stored, std::string_view fallback) {
    if (!stored) return std::string(fallback);
    std::string_view trimmed = trim_unicode_whitespace(*stored);
    if (trimmed.empty()) return std::string(fallback);
    auto parsed = http::parse_url(trimmed);
    if (!parsed || !is_allowed_service_url(*parsed)) return std::string(fallback);
    return *stored;
}

Result<std::string> normalize_service_url(std::string_view input, ServiceUrl service) {
    std::string_view text = trim_unicode_whitespace(input);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const std::string_view word = service_word(service);
    std::string fault;
    auto parsed = http::parse_url(text, fault);
    if (!parsed) {
        return AppError::invalid(fmt::format(fmt::runtime(localized("URL {} invalide : {}", "invalid {} URL: {}", "ungültige {}-URL: {}")),
                                             word, fault));
    }
    if ((parsed->scheme != "https" && parsed->scheme != "http") || parsed->host.empty()) {
        return AppError::invalid(fmt::format(fmt::runtime(localized("l'URL {} doit être en https://hôte",
                                                                    "the {} URL must be https://host",
                                                                    "Die {}-URL muss die Form https://host haben")),
                                             word));
    }
    if (!is_allowed_service_url(*parsed)) {
        return AppError::invalid(fmt::format(fmt::runtime(localized("l'URL {} doit être en https:// (connexion chiffrée)",
                                                                    "the {} URL must use https:// (encrypted connection)",
                                                                    "Die {}-URL muss https:// verwenden (verschlüsselte Verbindung)")),
                                             word));
    }
    return std::string(text);
}

Result<> save_api_base_url(storage::Db& db, const std::optional<std::string>& base_url) {
    // Stays empty when no URL or a blank one is given, which base_url_or_default reads back as the
    // default.
    std::string value;
    if (base_url && !trim_unicode_whitespace(*base_url).empty()) {
        VELTA_ASSIGN_OR_RETURN(value, normalize_service_url(*base_url, ServiceUrl::MailApi));
    }
    VELTA_TRY(storage::db_set_setting(db, kApiBaseUrlSetting, value));
    return ok();
}

Result<ApiConfig> load_api_settings(storage::Db& db, CredentialStore& store) {
    VELTA_ASSIGN_OR_RETURN(auto stored, storage::db_get_setting(db, kApiBaseUrlSetting));
    ApiConfig config;
    config.base_url = base_url_or_default(stored, default_api_base_url());
    VELTA_ASSIGN_OR_RETURN(auto key, store.get(kCredentialService, kMailApiKeyUser));
    // An empty key counts as none, so that api_load_access can turn to the session.
    if (key && !key->empty()) config.api_key = std::move(*key);
    return config;
}

Result<ApiAccess> api_load_access(storage::Db& db, CredentialStore& store, const SessionTokenSource& session) {
    VELTA_ASSIGN_OR_RETURN(ApiConfig config, load_api_settings(db, store));
    ApiAccess access;
    // Loading does not strip slashes as saving does, so the loop below does it for whatever value
    // came back.
    access.base_url = std::move(config.base_url);
    while (!access.base_url.empty() && access.base_url.back() == '/') access.base_url.pop_back();
    access.bearer = std::move(config.api_key);
    // The stored key wins, and the session is asked only without one. A session that fails is no
    // error: the access then has no bearer.
    if (!access.bearer && session) {
        auto token = session();
        if (token.ok()) access.bearer = std::move(*token);
    }
    return access;
}

http::Client api_http_client(const http::Environment& env, std::size_t max_body) {
    return mail_api_client(env, max_body, std::chrono::seconds(8));
}

http::Client api_http_client_long(const http::Environment& env, std::size_t max_body) {
    return mail_api_client(env, max_body, std::chrono::seconds(20));
}

// The service's own code if the body parses, otherwise one made from the status: a 502 with an
// HTML page gives "http_502".
std::string api_error_code(const http::Response& response) {
    auto body = json::from_text<ErrorBody>(response.body);
    if (body.ok()) return std::move(body->error);
    return fmt::format("http_{}", response.status);
}

std::string api_error_code(const http::HttpError& failure) { return fmt::format("http_{}", failure.status); }

// The request is taken by value because each redirect rewrites it. The client is held by reference
// and must outlive the task.
Task<http::Outcome> api_send(const http::Client& client, http::Request request) {
    auto origin = http::parse_url(request.url);
    // Refused before anything is sent, so `request_sent` stays false here, unlike the refusals
    // inside the loop.
    if (!origin || !is_allowed_service_url(*origin)) co_return hop_refused("URL not allowed");
    for (int hop = 0;; ++hop) {
        auto sent = client.send(request);
        http::Outcome outcome = co_await std::move(sent);
        // Past the first hop, the request has reached the service already.
        if (auto* e = std::get_if<http::HttpError>(&outcome); e && hop > 0) e->request_sent = true;
        auto* response = std::get_if<http::Response>(&outcome);
        if (!response || !is_redirect(response->status)) co_return outcome;
        auto location = response->header("location");
        // A redirect that names no target is given to the caller as it came.
        if (!location) co_return outcome;
        // `hop` is the number of redirects already followed: with a limit of 3, three are followed
        // and the fourth is refused, after four requests.
        if (hop >= kMaxRedirects) co_return hop_refused("too many redirects", true);
        auto next = http::resolve_url(request.url, *location);
        auto parts = next ? http::parse_url(*next) : std::nullopt;
        if (!parts || !is_allowed_service_url(*parts)) co_return hop_refused("redirect to a URL that is not allowed", true);
        const auto current = http::parse_url(request.url);
        const bool same_origin =
            current && current->scheme == parts->scheme && current->host == parts->host && current->port == parts->port;
        // Another scheme, host or port is another origin and must not receive the bearer. Once
        // erased, the header stays off for the remaining hops, even if one leads back to the first
        // origin.
        if (!same_origin)
            std::erase_if(request.headers, [](const http::Header& h) { return ascii_iequals(h.name, "authorization"); });
        // 303 turns any method into GET, 301 and 302 only a POST; 307 and 308 repeat the method
        // and body. A PUT answered by 302 thus stays a PUT.
        if (response->status == 303 || ((response->status == 301 || response->status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
            // The content type described the body just dropped.
            std::erase_if(request.headers, [](const http::Header& h) { return ascii_iequals(h.name, "content-type"); });
        }
        request.url = *next;
    }
}

}  // namespace velta::api
