/*
 * Builds and compares URLs without sending a request or keeping state between calls. Building goes
 * through libcurl's URL parser, one handle per call; origin tests go through http::parse_url.
 * require_origin is same_origin turned into a Result, so that callers can stop on its error.
 */
#include "carddav/dav_url.h"

#include <curl/curl.h>

#include <memory>

#include "carddav/carddav_texts.h"
#include "core/unicode_trim.h"
#include "http/url.h"

namespace velta::carddav {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text it hands out, so it is copied and then released with curl_free. A
// part the URL lacks gives nullopt.
std::optional<std::string> get(CURLU* u, CURLUPart what) {
    char* out = nullptr;
    if (curl_url_get(u, what, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace

Result<std::string> normalize_server_url(std::string_view typed) {
    std::string_view text = trim_unicode_whitespace(typed);
    if (text.empty()) return server_address_missing();
    if (auto at = text.rfind('@'); at != std::string_view::npos) text = text.substr(at + 1);
    std::string url(text);
    if (!url.starts_with("https://") && !url.starts_with("http://")) url = "https://" + url;

    UrlHandle u(curl_url());
    if (!u) return server_address_invalid("out of memory");
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return server_address_invalid(curl_url_strerror(rc));
    // The scheme is read back from the parser rather than from the text. The text itself is what
    // gets returned, not the parser's normal form.
    const std::string scheme = get(u.get(), CURLUPART_SCHEME).value_or("");
    if (scheme == "https") return url;
    const std::string host = get(u.get(), CURLUPART_HOST).value_or("");
    if (host == "localhost" || host == "127.0.0.1") return url;
    return server_needs_https();
}

Result<std::string> resolve_href(std::string_view base, std::string_view href) {
    UrlHandle u(curl_url());
    if (!u) return AppError::message("out of memory");
    const std::string b(base), h(href);
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0); rc != CURLUE_OK)
        return AppError::message(curl_url_strerror(rc));
    // Setting a URL on a handle that already holds one resolves it against the first, so the base
    // must go in before. With a base path of /a/b, the href "c" gives /a/c; an absolute href
    // replaces the base.
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, h.c_str(), 0); rc != CURLUE_OK)
        return AppError::message(curl_url_strerror(rc));
    auto out = get(u.get(), CURLUPART_URL);
    if (!out) return AppError::message("URL without text");
    return *out;
}

// A URL that does not parse matches nothing, not even itself.
bool same_origin(std::string_view a, std::string_view b) {
    auto pa = http::parse_url(a);
    auto pb = http::parse_url(b);
    return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

std::string url_host(std::string_view url) {
    auto p = http::parse_url(url);
    return p ? p->host : std::string();
}

Result<> require_origin(std::string_view server, std::string_view url) {
    if (same_origin(server, url)) return ok();
    auto p = http::parse_url(url);
    return other_origin(p ? p->scheme + "://" + p->host : std::string(url.substr(0, 64)));
}

}  // namespace velta::carddav
