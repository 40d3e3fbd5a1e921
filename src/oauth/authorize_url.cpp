/*
 * Builds the authorization URL by appending the sign-in parameters to the provider's endpoint.
 * libcurl first parses and rewrites the endpoint, which also rejects malformed ones. Any fragment
 * is set aside while the query is extended and put back at the end.
 */
#include "oauth/authorize_url.h"

#include <curl/curl.h>

#include <memory>

#include "core/ui_language.h"
#include "http/form_encoding.h"

namespace velta::oauth {

namespace {

// Lets unique_ptr free the curl handle on each return path.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

AppError invalid_url(std::string_view why) {
    return AppError::message(std::string(localized("URL d'autorisation invalide: ", "invalid authorization URL: ",
                                                   "ungültige Autorisierungs-URL: ")) +
                             std::string(why));
}

// The endpoint as the URL parser writes it; its error text otherwise.
Result<std::string> normalized_endpoint(const std::string& text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return invalid_url("out of memory");
    // With flags 0 curl neither guesses nor defaults a scheme, so an endpoint without one is an
    // error.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return invalid_url(curl_url_strerror(rc));
    char* out = nullptr;
    if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK || !out)
        return invalid_url(curl_url_strerror(rc));
    // curl allocated the text, so it is copied and released with curl_free.
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace

Result<std::string> build_authorize_url(const OAuthProviderConfig& config, std::string_view redirect_uri,
                                        std::string_view challenge, std::string_view state,
                                        std::optional<std::string_view> login_hint) {
    auto endpoint = normalized_endpoint(config.authorize_url);
    if (!endpoint.ok()) return std::move(endpoint).error();
    std::string url = std::move(endpoint).value();
    std::string fragment;
    // Parameters added after a '#' would belong to the fragment and not be sent to the server.
    if (auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    http::Form form{
        {"client_id", config.client_id},
        {"redirect_uri", std::string(redirect_uri)},
        {"response_type", "code"},
        {"scope", config.scope},
        {"code_challenge", std::string(challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
    };
    if (login_hint) form.emplace_back("login_hint", std::string(*login_hint));
    for (const auto& extra : config.extra_params) form.push_back(extra);
    const bool has_query = url.find('?') != std::string::npos;
    if (!has_query) url += '?';
    else if (url.back() != '?' && url.back() != '&') url += '&';
    url += http::form_urlencode(form);
    url += fragment;
    return url;
}

}  // namespace velta::oauth
