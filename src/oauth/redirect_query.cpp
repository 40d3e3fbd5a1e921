/*
 * Turns a request target into decoded form pairs, then judges them. parse_redirect_query cuts out
 * the raw query, splits it and decodes each piece. is_expected_redirect tells whether the request
 * belongs to this sign-in, and code_from_redirect draws the code or an error from the same pairs,
 * checking the state again itself.
 */
#include "oauth/redirect_query.h"

#include <curl/curl.h>

#include <memory>

#include "core/ui_language.h"
#include "text/utf8_lossy.h"
#include "oauth/oauth_errors.h"

namespace velta::oauth {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so "%2B" becomes a literal "+" and not a space. A "%" without two hex
// digits after it stays as it is: "5%" gives "5%".
std::string form_decode(std::string_view s) {
    std::string raw;
    raw.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            raw += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            raw += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            raw += c;
        }
    }
    // The UTF-8 repair waits until all escapes are decoded, because one character can span
    // several: "%C3%A9" is a single "é".
    return mail::utf8_lossy(raw);
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The raw query of the URL the target makes, or none when it makes none.
std::optional<std::string> raw_query(std::string_view target) {
    const std::string text = "http://localhost" + std::string(target);
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // curl only judges whether the target makes a URL; its parsed parts aren't used.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // The query as sent: the parser's own part may re-encode it.
    std::string_view rest = target;
    const auto q = rest.find('?');
    // An empty string means a valid URL without a query, unlike nullopt for no URL at all.
    if (q == std::string_view::npos) return std::string();
    rest.remove_prefix(q + 1);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    return std::string(rest);
}

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

}  // namespace

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its value. For example,
// "a=1&&b&a=x%26y" gives a = "x&y" and b = "": the empty pair is skipped, and the later "a"
// replaces the first.
RedirectParams parse_redirect_query(std::string_view target) {
    RedirectParams params;
    auto query = raw_query(target);
    if (!query) return params;
    std::string_view rest = *query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        std::string name = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        params.insert_or_assign(std::move(name), std::move(value));
    }
    return params;
}

bool is_expected_redirect(const RedirectParams& params, std::string_view expected_state) {
    auto state = params.find("state");
    if (state == params.end() || state->second != expected_state) return false;
    return params.contains("code") || params.contains("error");
}

Result<std::string> code_from_redirect(std::string_view provider, const RedirectParams& params,
                                       std::string_view expected_state) {
    auto state = params.find("state");
    if (state == params.end() || state->second != expected_state)
        return text_error("réponse OAuth invalide (state)", "invalid OAuth response (state)",
                          "Ungültige OAuth-Antwort (state)");
    // An error wins over a code when the redirect carries both.
    if (auto error = params.find("error"); error != params.end()) {
        if (provider == "microsoft") {
            auto description = params.find("error_description");
            // The redirect gives no separate list of numeric codes, so the last argument is empty
            // and any number has to come from the description.
            return classify_microsoft_error(error->second,
                                            description == params.end() ? std::string_view() : description->second,
                                            {});
        }
        // Only a known code or "unknown_error" reaches the message, never the raw text of the
        // redirect.
        return AppError::message(
            std::string(localized("autorisation refusée: ", "authorization denied: ", "Autorisierung verweigert: ")) +
            std::string(known_oauth_error_code(error->second)));
    }
    if (auto code = params.find("code"); code != params.end()) return code->second;
    return text_error("code d'autorisation manquant", "authorization code missing", "Autorisierungscode fehlt");
}

}  // namespace velta::oauth
