/*
 * Turns a service's error reply into a one-line text in the UI language and a DirectoryFailure.
 * The body is first reduced to an ErrorBody, whose code is the JSON "error" string or else the
 * whole body. message_of then tries the table of known codes, next "too_soon" with its delay, and
 * last a general text with the status and the cleaned code. Both public entry points share this
 * path, so a message is the same whether asked for alone or as part of a failure.
 */
#include "veltatransfer/directory/directory_error.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/ui_language.h"
#include "http/status_line.h"
#include "json/parse.h"

namespace velta::veltatransfer {

namespace {

struct CodeText {
    std::string_view code;
    std::string_view fr, en, de;
};

// Matched by exact, case-sensitive comparison, and the first match wins. "too_soon" is not listed
// because its text needs a number; message_of builds it. A code added here is also recognised when
// it arrives as a plain-text body.
constexpr std::array kCodeTexts = {
    CodeText{"not_authenticated", "session expirée : reconnectez-vous à Corvane",
             "session expired: sign in to Corvane again",
             "Sitzung abgelaufen: Bitte melden Sie sich erneut bei Corvane an"},
    CodeText{"invalid_credentials", "identifiants invalides", "invalid credentials", "ungültige Anmeldedaten"},
    CodeText{"address_not_verified", "adresse non vérifiée", "address not verified", "Adresse nicht bestätigt"},
    CodeText{"address_taken", "cette adresse est déjà rattachée à un compte",
             "this address is already linked to an account", "diese Adresse ist bereits mit einem Konto verknüpft"},
    CodeText{"weak_password", "mot de passe trop court (8 caractères minimum)",
             "password too short (8 characters minimum)", "Passwort zu kurz (mindestens 8 Zeichen)"},
    CodeText{"code_expired", "code expiré ou annulé : demandez-en un nouveau",
             "code expired or cancelled: request a new one",
             "Code abgelaufen oder ungültig: Fordern Sie einen neuen an"},
    CodeText{"bad_token", "code incorrect : vérifiez-le et réessayez", "incorrect code: check it and try again",
             "falscher Code: Prüfen Sie ihn und versuchen Sie es erneut"},
    CodeText{"too_many_attempts", "trop d'essais : ce code est annulé, demandez-en un nouveau",
             "too many attempts: this code has been cancelled, request a new one",
             "zu viele Versuche: Dieser Code ist ungültig, fordern Sie einen neuen an"},
    CodeText{"email_unavailable", "l'envoi des codes par e-mail n'est pas encore configuré sur le serveur",
             "sending codes by email is not yet configured on the server",
             "der Versand von Codes per E-Mail ist auf dem Server noch nicht eingerichtet"},
    CodeText{"email_failed", "l'envoi du code a échoué : réessayez dans un instant",
             "sending the code failed: try again in a moment",
             "der Code konnte nicht gesendet werden: Versuchen Sie es gleich noch einmal"},
    CodeText{"already_verified", "cette adresse est déjà vérifiée : connectez-vous",
             "this address is already verified: sign in", "diese Adresse ist bereits bestätigt: Melden Sie sich an"},
    CodeText{"not_found", "destinataire introuvable dans l'annuaire", "recipient not found in the directory",
             "Empfänger nicht im Verzeichnis gefunden"},
    CodeText{"expired", "appairage expiré : relancez le transfert", "pairing expired: restart the transfer",
             "Kopplung abgelaufen: Starten Sie die Übertragung neu"},
    CodeText{"already_delivered", "cet appairage a déjà reçu une clé", "this pairing has already received a key",
             "diese Kopplung hat bereits einen Schlüssel erhalten"},
    CodeText{"invalid_envelope", "données d'appairage invalides", "invalid pairing data", "ungültige Kopplungsdaten"},
    CodeText{"invalid_eph_pub", "données d'appairage invalides", "invalid pairing data", "ungültige Kopplungsdaten"},
    CodeText{"account_key_mismatch", "le compte a déjà une autre clé VeltaTransfert",
             "the account already has another VeltaTransfert key",
             "das Konto hat bereits einen anderen VeltaTransfert-Schlüssel"},
    CodeText{"not_your_verified_address", "vous ne possédez pas (ou n'avez pas vérifié) cette adresse",
             "you do not own (or have not verified) this address",
             "Sie besitzen diese Adresse nicht (oder haben sie nicht bestätigt)"},
    CodeText{"address_not_owned_or_unverified", "vous ne possédez pas (ou n'avez pas vérifié) cette adresse",
             "you do not own (or have not verified) this address",
             "Sie besitzen diese Adresse nicht (oder haben sie nicht bestätigt)"},
};

constexpr std::size_t kShownCodeChars = 200;
// Used for "too_soon" when the reply gives no usable "retryAfter", for instance because the body
// is plain text.
constexpr std::int64_t kDefaultRetryAfter = 60;

// The pointer refers to the constant table, so it stays valid for the whole run; null means the
// code has no text of its own.
const CodeText* known_code(std::string_view code) {
    for (const auto& t : kCodeTexts)
        if (t.code == code) return &t;
    return nullptr;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    // Judges by the lead byte alone. Continuation bytes, 0xC0, 0xC1 and anything above 0xF7 count
    // as one byte, so the caller always moves forward.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// What a service said, made fit for one line of text: at most 200
// characters, control characters (C0, DEL, C1) as blanks.
std::string shown_code(std::string_view code) {
    std::string out;
    std::size_t at = 0;
    // The limit counts characters, not bytes: 200 four-byte characters take 800 bytes. Cutting
    // between sequences keeps a multi-byte character from being split at the limit.
    for (std::size_t chars = 0; at < code.size() && chars < kShownCodeChars; ++chars) {
        const auto lead = static_cast<unsigned char>(code[at]);
        // Capped by what is left, so a sequence cut off at the end of the body cannot read past
        // it: a lone 0xE2 as last byte gives 1, not 3.
        std::size_t n = std::min(sequence_length(lead), code.size() - at);
        // C1 controls are U+0080 to U+009F, in UTF-8 the byte 0xC2 followed by 0x80 to 0x9F.
        // Testing n == 2 first guarantees that the second byte exists.
        const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(code[at + 1]) < 0xA0;
        // One blank replaces the whole character, so a line break in the body cannot split the
        // message, and a two-byte C1 control leaves no stray byte.
        if (lead < 0x20 || lead == 0x7F || c1) {
            out += ' ';
        } else {
            out.append(code.substr(at, n));
        }
        at += n;
    }
    return out;
}

struct ErrorBody {
    // Kept beside the code because "too_soon" still needs "retryAfter" from it; empty when the
    // body is not JSON.
    std::optional<json::Value> parsed;
    std::string code;       // the "error" string, else the whole body
    bool had_code = false;  // "error" was a string
};

ErrorBody read_error_body(std::string_view body) {
    ErrorBody e;
    auto parsed = json::parse(body);
    if (parsed.ok()) {
        e.parsed = std::move(*parsed);
        if (const json::Value* code = e.parsed->find("error"); code && code->is_string()) {
            e.code = code->as_string();
            e.had_code = true;
            return e;
        }
    }
    // Reached for a body that is not JSON and also for JSON without a string "error"; in the
    // second case `parsed` stays filled although the code is the raw body.
    e.code = std::string(body);
    return e;
}

std::string message_of(long status, const ErrorBody& e) {
    // Known codes come first, and their texts leave out both status and body.
    if (const CodeText* t = known_code(e.code)) return std::string(localized(t->fr, t->en, t->de));
    if (e.code == "too_soon") {
        // With "retryAfter" 42 the English text says "wait 42 s"; without a usable value it says
        // 60.
        const auto delay = error_retry_after(e.parsed ? &*e.parsed : nullptr).value_or(kDefaultRetryAfter);
        const std::string n = std::to_string(delay);
        switch (ui_language()) {
            case UiLanguage::English: return "wait " + n + " s before requesting a new code";
            case UiLanguage::German: return "warten Sie " + n + " s, bevor Sie einen neuen Code anfordern";
            default: return "patientez " + n + " s avant de demander un nouveau code";
        }
    }
    // For anything unknown the status is shown too, since the body may be empty or say little.
    // Only this branch shows service text, hence shown_code.
    std::string text(localized("annuaire (", "directory (", "Verzeichnis ("));
    text += http::status_line(status);
    text += "): ";
    text += shown_code(e.code);
    return text;
}

}  // namespace

std::optional<std::int64_t> error_retry_after(const json::Value* body) {
    const json::Value* v = body ? body->find("retryAfter") : nullptr;
    if (!v) return std::nullopt;
    // The JSON value keeps integers in a signed or an unsigned form, so both are tried. A signed
    // value is returned as it is, without a range check.
    if (const std::int64_t* negative = v->if_int()) return *negative;
    if (const std::uint64_t* positive = v->if_uint()) {
        // The comparison is made unsigned, before the cast: a value above 9223372036854775807 does
        // not fit the result and counts as missing.
        if (*positive <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*positive);
    }
    return std::nullopt;
}

std::string directory_error_message(long status, std::string_view body) {
    return message_of(status, read_error_body(body));
}

// The code is set when "error" was a string, even an unknown one. A plain body such as "not_found"
// counts as a code too, but an arbitrary page of text does not and appears only in the message.
DirectoryFailure directory_error_failure(const http::Response& reply) {
    ErrorBody e = read_error_body(reply.body);
    DirectoryFailure f;
    f.message = message_of(reply.status, e);
    f.status = reply.status;
    // A plain-text body names a code only when it is one of the known ones.
    if (e.had_code || known_code(e.code) || e.code == "too_soon") f.code = e.code;
    return f;
}

}  // namespace velta::veltatransfer
