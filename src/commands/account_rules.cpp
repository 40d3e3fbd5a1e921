/*
 * Holds the checks behind the account commands: tidying a display name, and tying an OAuth sign-in
 * to the account and servers it is used with. They change none of their arguments and report a
 * refusal as an error in the interface language. Address and host checks share one comparison that
 * ignores ASCII case. A new OAuth account goes through the address check and then the host check;
 * a reconnection compares provider and address with the stored account.
 */
#include "commands/account_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "core/ui_language.h"
#include "core/unicode_trim.h"

namespace velta::commands {

// Splits the text at white space and joins the pieces with single spaces, in one pass over its
// code points. The checks apply to the joined result, so surplus white space does not count
// towards the limit.
Result<std::optional<std::string>> normalize_label(std::string_view text) {
    std::string joined;
    std::string piece;
    std::size_t chars = 0, piece_chars = 0;
    bool control = false;
    // An empty piece adds nothing, which drops leading, trailing and repeated white space. The
    // joining space counts as a character: "  Anna \t Lee " becomes "Anna Lee", 4 + 1 + 3 = 8.
    auto flush = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) {
            joined += ' ';
            ++chars;
        }
        joined += piece;
        chars += piece_chars;
        piece.clear();
        piece_chars = 0;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves i past the sequence it reads, which is why the loop has no increment, and gives a
        // negative c for ill-formed bytes.
        U8_NEXT(bytes, i, length, c);
        // Tabs and line breaks are white space too, so they separate pieces and never reach the
        // control test below.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            flush();
            continue;
        }
        // An ill-formed sequence counts as one character and is no control character; the piece
        // still receives the original bytes.
        if (c < 0) c = 0xFFFD;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) control = true;
        piece.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        ++piece_chars;
    }
    flush();
    // Nothing but white space is a valid outcome meaning no name, distinct from the errors below.
    if (joined.empty()) return std::optional<std::string>{};
    if (control)
        return AppError::invalid(std::string(localized("caractère non autorisé dans le nom",
                                                       "character not allowed in the name",
                                                       "Unzulässiges Zeichen im Namen")));
    // Counts code points, not bytes: 80 times "é" is 160 bytes and passes, 81 letters do not.
    if (chars > 80)
        return AppError::invalid(std::string(localized("nom trop long (80 caractères au plus)",
                                                       "name too long (80 characters at most)",
                                                       "Name zu lang (höchstens 80 Zeichen)")));
    return std::optional<std::string>(std::move(joined));
}

bool same_address_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Trims the account's address itself because the save calls this before prepare does so. The
// pattern's last parenthesis closes the one opened in each translation.
Result<> check_oauth_address_match(const oauth::PendingOAuthLogin& login, const Account& account) {
    if (same_address_ascii_case(trim_unicode_whitespace(account.email), login.email)) return ok();
    return AppError::message(fmt::format("{}{})",
                                         localized("adresse différente de celle autorisée (",
                                                   "address differs from the authorized one (",
                                                   "Adresse weicht von der autorisierten ab ("),
                                         login.email));
}

// Tests the provider first; an account with no provider is refused like one with another provider.
// The stored address is compared as it is, having been trimmed when saved.
Result<> check_reconnect_address(const oauth::PendingOAuthLogin& login, const Account& account) {
    if (!account.provider || *account.provider != login.tokens.provider)
        return AppError::message(std::string(localized("ce compte ne se connecte pas avec ce fournisseur",
                                                       "this account does not sign in with this provider",
                                                       "Dieses Konto meldet sich nicht über diesen Anbieter an")));
    if (same_address_ascii_case(login.email, account.email)) return ok();
    // The addresses stand inside the sentence, so each language needs a whole pattern; anything
    // but English and German gets the French text.
    switch (ui_language()) {
        case UiLanguage::English:
            return AppError::message(fmt::format("you signed in with {}: choose the account {}", login.email, account.email));
        case UiLanguage::German:
            return AppError::message(
                fmt::format("Sie haben sich mit {} angemeldet: Wählen Sie das Konto {}", login.email, account.email));
        default:
            return AppError::message(
                fmt::format("vous vous êtes connecté avec {} : choisissez le compte {}", login.email, account.email));
    }
}

Result<> check_oauth_hosts(const oauth::ProviderSettings& providers, const std::string& provider, const Account& account) {
    const oauth::OAuthProviderConfig* config = oauth::provider_config(providers, provider);
    if (!config)
        return AppError::invalid(fmt::format(
            "{}{}", localized("fournisseur OAuth inconnu : ", "unknown OAuth provider: ", "unbekannter OAuth-Anbieter: "),
            provider));
    // Pairs of pointers avoid copying the strings. IMAP comes first, so when both hosts differ the
    // error names the IMAP one.
    for (const auto& [host, allowed] : {std::pair{&account.imap_host, &config->imap.host},
                                        std::pair{&account.smtp_host, &config->smtp.host}}) {
        // The whole host must match apart from ASCII case; a subdomain of the configured host is
        // refused.
        if (!same_address_ascii_case(*host, *allowed))
            return AppError::invalid(fmt::format("{}{}",
                                                 localized("serveur non autorisé pour ce fournisseur OAuth : ",
                                                           "server not allowed for this OAuth provider: ",
                                                           "Server für diesen OAuth-Anbieter nicht zulässig: "),
                                                 *host));
    }
    return ok();
}

}  // namespace velta::commands
