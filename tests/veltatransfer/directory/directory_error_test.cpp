// The error replies of the services as texts for the user.

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "json/parse.h"
#include "veltatransfer/directory/directory_error.h"

namespace velta::veltatransfer {
namespace {

// Pins down the wording and the parsed fields that callers get from a service's error reply.
// directory_error_message turns a status and body into a sentence in the current interface
// language, directory_error_failure keeps the code and status for decisions, and error_retry_after
// reads the delay from parsed JSON. The language is process-wide state, so each test that sets it
// holds a guard that puts the former one back. Literal texts are compared in full, so rewording a
// message means changing its row here too.
struct LanguageGuard {
    // Read when the guard is constructed, so the guard has to come before the first
    // set_ui_language call of a test.
    UiLanguage saved = ui_language();
    ~LanguageGuard() { set_ui_language(saved); }
};

TEST(DirectoryErrorMessage, KnownCodesInTheThreeLanguages) {
    LanguageGuard guard;
    struct Case {
        const char* code;
        const char* fr;
        const char* en;
        const char* de;
    };
    // Some codes share one text on purpose of the table: invalid_envelope and invalid_eph_pub read
    // the same, as do the two codes about an address that is not owned or not verified.
    const Case cases[] = {
        {"not_authenticated", "session expirée : reconnectez-vous à Corvane", "session expired: sign in to Corvane again",
         "Sitzung abgelaufen: Bitte melden Sie sich erneut bei Corvane an"},
        {"invalid_credentials", "identifiants invalides", "invalid credentials", "ungültige Anmeldedaten"},
        {"address_not_verified", "adresse non vérifiée", "address not verified", "Adresse nicht bestätigt"},
        {"address_taken", "cette adresse est déjà rattachée à un compte", "this address is already linked to an account",
         "diese Adresse ist bereits mit einem Konto verknüpft"},
        {"weak_password", "mot de passe trop court (8 caractères minimum)", "password too short (8 characters minimum)",
         "Passwort zu kurz (mindestens 8 Zeichen)"},
        {"code_expired", "code expiré ou annulé : demandez-en un nouveau", "code expired or cancelled: request a new one",
         "Code abgelaufen oder ungültig: Fordern Sie einen neuen an"},
        {"bad_token", "code incorrect : vérifiez-le et réessayez", "incorrect code: check it and try again",
         "falscher Code: Prüfen Sie ihn und versuchen Sie es erneut"},
        {"too_many_attempts", "trop d'essais : ce code est annulé, demandez-en un nouveau",
         "too many attempts: this code has been cancelled, request a new one",
         "zu viele Versuche: Dieser Code ist ungültig, fordern Sie einen neuen an"},
        {"email_unavailable", "l'envoi des codes par e-mail n'est pas encore configuré sur le serveur",
         "sending codes by email is not yet configured on the server",
         "der Versand von Codes per E-Mail ist auf dem Server noch nicht eingerichtet"},
        {"email_failed", "l'envoi du code a échoué : réessayez dans un instant", "sending the code failed: try again in a moment",
         "der Code konnte nicht gesendet werden: Versuchen Sie es gleich noch einmal"},
        {"too_soon", "patientez 42 s avant de demander un nouveau code", "wait 42 s before requesting a new code",
         "warten Sie 42 s, bevor Sie einen neuen Code anfordern"},
        {"already_verified", "cette adresse est déjà vérifiée : connectez-vous", "this address is already verified: sign in",
         "diese Adresse ist bereits bestätigt: Melden Sie sich an"},
        {"not_found", "destinataire introuvable dans l'annuaire", "recipient not found in the directory",
         "Empfänger nicht im Verzeichnis gefunden"},
        {"expired", "appairage expiré : relancez le transfert", "pairing expired: restart the transfer",
         "Kopplung abgelaufen: Starten Sie die Übertragung neu"},
        {"already_delivered", "cet appairage a déjà reçu une clé", "this pairing has already received a key",
         "diese Kopplung hat bereits einen Schlüssel erhalten"},
        {"invalid_envelope", "données d'appairage invalides", "invalid pairing data", "ungültige Kopplungsdaten"},
        {"invalid_eph_pub", "données d'appairage invalides", "invalid pairing data", "ungültige Kopplungsdaten"},
        {"account_key_mismatch", "le compte a déjà une autre clé VeltaTransfert",
         "the account already has another VeltaTransfert key", "das Konto hat bereits einen anderen VeltaTransfert-Schlüssel"},
        {"not_your_verified_address", "vous ne possédez pas (ou n'avez pas vérifié) cette adresse",
         "you do not own (or have not verified) this address", "Sie besitzen diese Adresse nicht (oder haben sie nicht bestätigt)"},
        {"address_not_owned_or_unverified", "vous ne possédez pas (ou n'avez pas vérifié) cette adresse",
         "you do not own (or have not verified) this address", "Sie besitzen diese Adresse nicht (oder haben sie nicht bestätigt)"},
    };
    for (const auto& c : cases) {
        // Every row is sent with status 400 and a retryAfter, which shows that a known code alone
        // picks the text and that the delay appears only in the too_soon row, as "42 s".
        const std::string body = std::string(R"({"error":")") + c.code + R"(","retryAfter":42})";
        set_ui_language(UiLanguage::French);
        EXPECT_EQ(directory_error_message(400, body), c.fr);
        set_ui_language(UiLanguage::English);
        EXPECT_EQ(directory_error_message(400, body), c.en);
        set_ui_language(UiLanguage::German);
        EXPECT_EQ(directory_error_message(400, body), c.de);
    }
}

TEST(DirectoryErrorMessage, TheDelayOfTooSoon) {
    LanguageGuard guard;
    set_ui_language(UiLanguage::English);
    // A delay is shown as sent if it is an integer that fits 64 signed bits, even a negative one:
    // 9223372036854775807 passes, one more falls back to 60. A missing, quoted or fractional value
    // gives 60 too. In the last row the body is the bare code and not JSON, and it is still
    // recognised.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"error":"too_soon","retryAfter":42})", "42"},
        {R"({"error":"too_soon","retryAfter":-5})", "-5"},
        {R"({"error":"too_soon","retryAfter":9223372036854775807})", "9223372036854775807"},
        {R"({"error":"too_soon","retryAfter":9223372036854775808})", "60"},
        {R"({"error":"too_soon"})", "60"},
        {R"({"error":"too_soon","retryAfter":"42"})", "60"},
        {R"({"error":"too_soon","retryAfter":12.5})", "60"},
        {"too_soon", "60"},
    };
    for (auto [body, delay] : cases)
        EXPECT_EQ(directory_error_message(429, body), std::string("wait ") + delay + " s before requesting a new code") << body;
}

TEST(DirectoryErrorMessage, AnyOtherReplyShowsItsStatusAndAtMost200CharactersOfItsCode) {
    LanguageGuard guard;
    set_ui_language(UiLanguage::English);
    // The body mixes line breaks, a tab and two-byte letters, so that cutting by bytes and cutting
    // by characters give different results.
    std::string page = "<html>\r\n<body>\tBad gateway \xc3\xa9t\xc3\xa9";  // 30 characters
    page += std::string(300, 'x') + "</body></html>";
    // The 30 leading characters plus 170 of the x's make the limit of 200, with each \xc3\xa9 pair
    // counted as one character. Carriage return and line feed become one space each, hence the two
    // spaces after <html>.
    const std::string shown = "<html>  <body> Bad gateway \xc3\xa9t\xc3\xa9" + std::string(170, 'x');
    // Codes are matched with their case, so Not_Found is shown as an unknown code instead of the
    // recipient text. An error value that is not a string leaves the whole body on display. The
    // control characters 0x7f, U+0085 and 0x01 each turn into a space; the literal is split
    // because a hex escape would otherwise swallow the letter after it.
    const std::pair<std::pair<long, std::string>, std::string> cases[] = {
        {{502, page}, "directory (502 Bad Gateway): " + shown},
        {{599, R"({"error":"rate"})"}, "directory (599 <unknown status code>): rate"},
        {{404, R"({"error":"Not_Found"})"}, "directory (404 Not Found): Not_Found"},
        {{400, R"({"error":42})"}, R"(directory (400 Bad Request): {"error":42})"},
        {{500, "a\x7f" "b\xc2\x85" "c\x01"}, "directory (500 Internal Server Error): a b c "},
        {{401, ""}, "directory (401 Unauthorized): "},
    };
    for (const auto& [reply, text] : cases) EXPECT_EQ(directory_error_message(reply.first, reply.second), text);
    // The prefix follows the interface language while the reason phrase after the status number
    // stays English.
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(directory_error_message(401, ""), "Verzeichnis (401 Unauthorized): ");
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(directory_error_message(429, R"({"error":"rate"})"), "annuaire (429 Too Many Requests): rate");
}

TEST(DirectoryErrorMessage, TheFailureCarriesTheCodeForCallersToDecideOn) {
    // The code is passed on even if no text is known for it, and a bare word as the body counts as
    // a code. Markup, a number in the error field and an empty body give no code, so callers must
    // handle nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"error":"bad_token"})", "bad_token"},
        {R"({"error":"something_new"})", "something_new"},
        {"already_verified", "already_verified"},
        {"<html>oops</html>", std::nullopt},
        {R"({"error":7})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, code] : cases) {
        http::Response reply;
        reply.status = 409;
        reply.body = body;
        const DirectoryFailure f = directory_error_failure(reply);
        EXPECT_EQ(f.code, code) << body;
        EXPECT_EQ(f.status, 409);
        // A reply did arrive here, so the failure must not be marked as one from before the reply.
        EXPECT_FALSE(f.before_reply);
    }
}

TEST(ErrorRetryAfter, OnlyAnIntegerInTheSigned64BitRange) {
    // The type and the range both count. 1e3 equals 1000 but is written as a floating-point
    // number, so it is refused; 18446744073709551615 fits only an unsigned 64-bit integer. The
    // field is read from a top-level object, not from an object inside an array.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {R"({"retryAfter":0})", 0},
        {R"({"retryAfter":-9223372036854775808})", INT64_MIN},
        {R"({"retryAfter":18446744073709551615})", std::nullopt},
        {R"({"retryAfter":1e3})", std::nullopt},
        {R"({"retryAfter":null})", std::nullopt},
        {R"([{"retryAfter":3}])", std::nullopt},
    };
    for (auto [body, expected] : cases) {
        auto parsed = json::parse(body);
        // Stops the test here if the body does not parse, because the next step dereferences the
        // result.
        ASSERT_TRUE(parsed.ok()) << body;
        EXPECT_EQ(error_retry_after(&*parsed), expected) << body;
    }
    // A null pointer is a valid argument and means that there is no JSON to read.
    EXPECT_EQ(error_retry_after(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velta::veltatransfer
