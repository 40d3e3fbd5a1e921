/*
 * Turns error replies from the Microsoft and Google token endpoints into localized application
 * errors. For Microsoft, the numeric codes from the JSON array and those written in the
 * description are gathered into one list, which together with the error name selects an outcome
 * and its message. Google replies are judged by the error name alone. Outcomes that call for
 * signing in again become session errors, and the others plain message errors.
 */
#include "oauth/oauth_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/ui_language.h"
#include "json/parse.h"

namespace velta::oauth {

namespace {

constexpr std::array<std::string_view, 17> kKnownCodes = {
    "invalid_request",      "unauthorized_client",        "access_denied",   "unsupported_response_type",
    "invalid_scope",        "server_error",               "temporarily_unavailable", "interaction_required",
    "login_required",       "account_selection_required", "consent_required", "invalid_grant",
    "invalid_client",       "unsupported_grant_type",     "admin_policy_enforced",   "org_internal",
    "invalid_resource",
};

// True when the two lists share at least one code.
bool any_of(const std::vector<std::uint64_t>& all, std::initializer_list<std::uint64_t> wanted) {
    return std::any_of(all.begin(), all.end(), [&](std::uint64_t c) {
        return std::find(wanted.begin(), wanted.end(), c) != wanted.end();
    });
}

// The first `n` Unicode scalar values of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
    // The lead byte gives the length of each character: 0xC3 shifted right by 5 is 6, so two
    // bytes. Stray bytes count as one character, and the min keeps a sequence cut off at the end
    // inside the text. For "é!" with n = 1 the result is the two bytes of "é".
    std::size_t at = 0;
    for (std::size_t count = 0; at < s.size() && count < n; ++count) {
        auto c = static_cast<unsigned char>(s[at]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        at = std::min(s.size(), at + len);
    }
    return s.substr(0, at);
}

}  // namespace

std::string_view known_oauth_error_code(std::string_view code) {
    // Returns the table's own view, not the argument, so the result stays valid after the caller's
    // text is gone.
    for (auto k : kKnownCodes)
        if (k == code) return k;
    return "unknown_error";
}

std::vector<std::uint64_t> collect_error_codes(const json::Array& codes) {
    std::vector<std::uint64_t> out;
    for (const auto& v : codes) {
        // Both integer forms are checked; negative numbers and values of other types are skipped.
        if (const auto* u = v.if_uint()) out.push_back(*u);
        else if (const auto* i = v.if_int(); i && *i >= 0) out.push_back(static_cast<std::uint64_t>(*i));
    }
    return out;
}

std::vector<std::uint64_t> microsoft_error_codes(std::string_view description, const std::vector<std::uint64_t>& codes) {
    // The array's codes stay in front and those found in the text follow, duplicates included. The
    // order matters because classify_microsoft_error shows the first one.
    std::vector<std::uint64_t> out = codes;
    constexpr std::string_view kTag = "AADSTS";
    for (std::size_t at = description.find(kTag); at != std::string_view::npos; at = description.find(kTag, at)) {
        // Moving past the tag makes the next search advance even when no digits follow it.
        at += kTag.size();
        std::size_t end = at;
        while (end < description.size() && description[end] >= '0' && description[end] <= '9') ++end;
        if (end == at) continue;
        std::uint64_t v = 0;
        bool fits = true;
        for (std::size_t i = at; i < end && fits; ++i) {
            const auto d = static_cast<std::uint64_t>(description[i] - '0');
            // Tests whether v * 10 + d would overflow before computing it. With v =
            // 1844674407370955161, d = 5 just fits as the largest 64-bit value, while d = 6 lowers
            // the bound to 1844674407370955160 and the number is dropped.
            if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
            else v = v * 10 + d;
        }
        if (fits) out.push_back(v);
    }
    return out;
}

AppError classify_microsoft_error(std::string_view error, std::string_view description,
                                  const std::vector<std::uint64_t>& codes) {
    const auto all = microsoft_error_codes(description, codes);
    // The detail is the first code, such as "AADSTS65001", or without codes the error name if it
    // is in the known list, else "unknown_error".
    const std::string detail =
        all.empty() ? std::string(known_oauth_error_code(error)) : fmt::format("AADSTS{}", all.front());
    enum class Outcome { Organisation, Redirect, Denied, Expired, Refused };
    Outcome o = Outcome::Refused;
    // The order decides when several tests match. "invalid_grant" with code 65001 is Organisation,
    // not Expired, because these codes are tested before the error name. "access_denied" means
    // Denied by name only when there are no codes; with an unlisted code it stays Refused.
    if (any_of(all, {50105, 53003, 65001, 90094, 90095, 530003})) o = Outcome::Organisation;
    else if (any_of(all, {50011, 500113, 900971})) o = Outcome::Redirect;
    else if (any_of(all, {65004})) o = Outcome::Denied;
    else if (error == "access_denied" && all.empty()) o = Outcome::Denied;
    else if (error == "invalid_grant" || error == "login_required" || error == "consent_required" ||
             error == "interaction_required")
        o = Outcome::Expired;
    else if (any_of(all, {50076, 50079, 50173, 70000, 70008, 700082})) o = Outcome::Expired;

    switch (o) {
        case Outcome::Expired:
            return AppError::session(
                std::string(localized("autorisation Microsoft expirée ou révoquée : reconnectez-vous",
                                      "Microsoft authorization expired or revoked: please sign in again",
                                      "Microsoft-Autorisierung abgelaufen oder widerrufen: Bitte melden Sie sich "
                                      "erneut an")),
                SessionReason::AuthorizationExpired);
        case Outcome::Organisation:
            // The localized text ends with an open parenthesis, which the format string closes
            // after the detail. The session reason is the same as for Expired.
            return AppError::session(
                fmt::format("{}{})",
                            localized("votre organisation doit autoriser Corvane : demandez à son administrateur "
                                      "Microsoft 365 d'approuver l'application, puis reconnectez-vous (",
                                      "your organization must allow Corvane: ask your Microsoft 365 administrator "
                                      "to approve the app, then sign in again (",
                                      "Ihre Organisation muss Corvane zulassen: Bitten Sie Ihren Microsoft "
                                      "365-Administrator, die App zu genehmigen, und melden Sie sich dann erneut an ("),
                            detail),
                SessionReason::AuthorizationExpired);
        case Outcome::Denied:
            return AppError::message(std::string(
                localized("autorisation refusée : Corvane a besoin de l'accès à la boîte pour la relever et envoyer",
                          "authorization denied: Corvane needs mailbox access to fetch and send mail",
                          "Autorisierung verweigert: Corvane benötigt Zugriff auf das Postfach, um E-Mails abzurufen "
                          "und zu senden")));
        case Outcome::Redirect:
            return AppError::message(fmt::format(
                "{}{})",
                localized("adresse de retour refusée par Microsoft : cette version d'Corvane n'est pas déclarée "
                          "correctement (",
                          "redirect address rejected by Microsoft: this version of Corvane is not registered "
                          "correctly (",
                          "Rückleitungsadresse von Microsoft abgelehnt: Diese Version von Corvane ist nicht korrekt "
                          "registriert ("),
                detail));
        // Leaves the switch for the general message below, which is also the result when no test
        // matched.
        case Outcome::Refused:
            break;
    }
    return AppError::message(fmt::format("{}{}",
                                         localized("Microsoft a refusé la connexion : ", "Microsoft refused the sign-in: ",
                                                   "Microsoft hat die Anmeldung abgelehnt: "),
                                         detail));
}

AppError microsoft_token_error(std::string_view body) {
    auto parsed = json::parse(body);
    std::string error, description;
    std::vector<std::uint64_t> codes;
    // A body that is not JSON leaves all three values empty and ends in the last return. Members
    // of an unexpected type are ignored one by one, so a usable error name still counts when
    // error_codes is not an array.
    if (parsed.ok()) {
        if (const auto* e = parsed->find("error"); e && e->is_string()) error = e->as_string();
        if (const auto* d = parsed->find("error_description"); d && d->is_string()) description = d->as_string();
        if (const auto* c = parsed->find("error_codes"); c && c->is_array()) codes = collect_error_codes(c->as_array());
    }
    // One sign of a Microsoft error is enough: a name, a numeric code, or the tag in the
    // description.
    if (!error.empty() || !codes.empty() || description.find("AADSTS") != std::string::npos)
        return classify_microsoft_error(error, description, codes);
    return AppError::message(fmt::format("{}{}",
                                         localized("réponse Microsoft inattendue : ", "unexpected Microsoft response: ",
                                                   "unerwartete Antwort von Microsoft: "),
                                         first_chars(body, 200)));
}

AppError google_token_error(std::string_view body) {
    // Starts as the whole body, so a reply that is not a JSON object or has no text "error" is
    // quoted in full in the message. For {"error":"invalid_grant"} it becomes "invalid_grant" and
    // gives the session error.
    std::string code(body);
    auto parsed = json::parse(body);
    if (parsed.ok() && parsed->is_object())
        if (const auto* e = parsed->find("error"); e && e->is_string()) code = e->as_string();
    if (code == "invalid_grant")
        return AppError::session(
            std::string(localized("autorisation Google expirée ou révoquée : reconnectez-vous",
                                  "Google authorization expired or revoked: please sign in again",
                                  "Google-Autorisierung abgelaufen oder widerrufen: Bitte melden Sie sich erneut an")),
            SessionReason::AuthorizationExpired);
    return AppError::message(fmt::format(
        "{}{}", localized("Google a refusé le jeton : ", "Google rejected the token: ", "Google hat das Token abgelehnt: "),
        code));
}

}  // namespace velta::oauth
