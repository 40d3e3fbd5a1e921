/*
 * Collects three signals from the sender and headers (mailing list, campaign tool, automatic
 * sender) and combines them with phrases in the subject into one category. The order of the tests
 * at the end of categorize_by_headers decides when several apply. Subject phrases alone never move
 * mail out of primary; they need one of the signals.
 */
#include "message/header_category.h"

#include <array>
#include <string>

#include "core/ascii_case.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::search {

namespace {

// The presence of one of these fields is enough, even with an empty value.
constexpr std::array<std::string_view, 8> kCampaignHeaders = {
    "x-campaign", "x-campaignid", "x-mc-user", "x-mailchimp-campaign",
    "x-mailin-campaign", "x-klaviyo", "x-hs-campaign", "x-marketing"};
constexpr std::array<std::string_view, 7> kPlatforms = {"mailchimp", "sendinblue", "brevo", "klaviyo",
                                                        "hubspot", "activecampaign", "mailjet"};
// Written without separators because the local part is stripped of them before the search; they
// match anywhere in it.
constexpr std::array<std::string_view, 6> kNoReplyWords = {"noreply", "donotreply", "nepasrepondre",
                                                           "nichtantworten", "mailerdaemon", "notification"};
// These match at the start only: "orders" counts, "reorder" does not.
constexpr std::array<std::string_view, 19> kAutoPrefixes = {
    "notify", "alert", "security", "postmaster", "bounce", "automated", "system", "account", "verify", "verification",
    "receipt", "order", "billing", "invoice", "facturation", "facture", "commande", "bestellung", "rechnung"};
// Searched in the lower-cased subject, so new entries must be lower case; a stem such as "expédi"
// covers several endings.
constexpr std::array<std::string_view, 41> kTransactional = {
    "code de vérification", "code de confirmation", "votre code", "mot de passe", "connexion à votre",
    "nouvelle connexion", "facture", "reçu", "votre commande", "commande n", "confirmation de commande", "expédi",
    "livraison de votre", "alerte", "sécurité", "vérifiez votre", "confirmez votre", "verification code", "your code",
    "password", "sign-in", "sign in", "new login", "invoice", "receipt", "your order", "order confirmation",
    "has shipped", "delivery", "security alert", "verify your", "confirm your", "bestätigungscode", "passwort",
    "anmeldung", "rechnung", "ihre bestellung", "bestellbestätigung", "versand", "sicherheitswarnung",
    "bestätigen sie"};
constexpr std::array<std::string_view, 25> kPromotional = {
    "promo", "soldes", "% de réduction", "réduction", "offre spéciale", "offre exclusive", "code promo",
    "livraison offerte", "black friday", "derniers jours", "jusqu'à -", "bon plan", "-%", "% off", "sale", "discount",
    "deal", "free shipping", "limited time", "exclusive offer", "rabatt", "angebot", "gutschein", "sonderangebot",
    "versandkostenfrei"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The first field of that name, trimmed, continuation lines joined by one space.
std::optional<std::string> first_header(std::string_view text, std::string_view name) {
    // Also the state of the loop: unset while searching, then set while continuation lines are
    // added, until the first other line returns it. A field with an empty value gives an empty
    // string, not none.
    std::optional<std::string> value;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (value) {
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
                const std::string_view piece = trim(line);
                if (!piece.empty()) {
                    if (!value->empty()) *value += ' ';
                    *value += piece;
                }
                continue;
            }
            return value;
        }
        const std::size_t colon = line.find(':');
        // A line starting with a blank continues some other field, so a colon in it does not make
        // it a field.
        if (colon == std::string_view::npos || line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        if (ascii_iequals(trim(line.substr(0, colon)), name)) value = std::string(trim(line.substr(colon + 1)));
    }
    return value;
}

// An empty entry is found in every text, so an array size larger than its list, which pads with
// empty views, would make this true for all mail.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::uint8_t categorize_by_headers(std::optional<std::string_view> sender, std::optional<std::string_view> subject,
                                   std::optional<std::string_view> header_block) {
    const std::string headers = header_block ? mail::utf8_lossy(*header_block) : std::string();
    const std::string subj = subject ? mail::unicode_lower(*subject) : std::string();

    const auto precedence = first_header(headers, "precedence");
    const std::string prec = precedence ? mail::ascii_lower(*precedence) : std::string();
    // List-Id alone is not enough: it counts only with a precedence containing "list", while
    // List-Unsubscribe or "bulk" counts by itself.
    const bool list = first_header(headers, "list-unsubscribe").has_value() ||
                      prec.find("bulk") != std::string::npos ||
                      (first_header(headers, "list-id").has_value() && prec.find("list") != std::string::npos);

    bool campaign = false;
    for (std::string_view h : kCampaignHeaders)
        if (first_header(headers, h)) {
            campaign = true;
            break;
        }
    if (!campaign)
        if (auto mailer = first_header(headers, "x-mailer")) campaign = contains_any(mail::ascii_lower(*mailer), kPlatforms);

    const auto submitted = first_header(headers, "auto-submitted");
    // Any value but "no" marks the mail as automatic, an empty one too.
    const bool auto_submitted = submitted && !ascii_iequals(trim(*submitted), "no");

    bool automatic = auto_submitted;
    if (sender) {
        std::string local;
        // Without "@" the whole sender is searched. "No-Reply" becomes "noreply" and
        // "mailer-daemon" becomes "mailerdaemon".
        for (char c : mail::ascii_lower(sender->substr(0, sender->find('@'))))
            if (c != '+' && c != '-' && c != '.' && c != '_') local += c;
        bool hit = contains_any(local, kNoReplyWords);
        for (std::string_view p : kAutoPrefixes)
            if (local.starts_with(p)) hit = true;
        automatic = hit || auto_submitted;
    }

    // Goes first so that an order confirmation sent through a campaign tool stays a notification
    // even when the subject also says "sale". "Facture" from an ordinary sender has no signal and
    // falls through to primary.
    if (contains_any(subj, kTransactional) && (automatic || campaign || list)) return 3;
    if ((campaign || list) && contains_any(subj, kPromotional)) return 2;
    if (!automatic && !campaign && !list) return 0;
    if (!campaign && !list) return 3;
    // What is left has a campaign or list signal. A list with an automatic sender and no campaign
    // is a notification; the rest are newsletters.
    if (list && automatic && !campaign) return 3;
    return 1;
}

// An index outside 1 to 3 reads as "primary".
std::string_view smart_category_name(std::uint8_t index) {
    switch (index) {
        case 1: return "newsletters";
        case 2: return "promotions";
        case 3: return "notifications";
        default: return "primary";
    }
}

}  // namespace velta::search
