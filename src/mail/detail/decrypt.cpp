/*
 * Decrypts OpenPGP data with gpg, judges gpg's status lines, and reads the plaintext with the
 * parser used for received mail. openpgp_decrypt_message goes on to parsing only when the status
 * shows both a good decryption and intact content, and it marks the result as intact at the very
 * end. decrypted_detail_from_raw does the parsing step alone and leaves that mark false. The
 * intermediate plaintext buffers are wiped as soon as the next form has been built from them.
 */
#include "mail/detail/decrypt.h"

#include <openssl/crypto.h>

#include "core/ui_language.h"
#include "mail/detail/message_detail.h"
#include "mail/security/mime/ensure_mime_headers.h"
#include "mail/security/pgp/gpg_status.h"

namespace velta::mail {

namespace {

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

AppError tampered() {
    return text_error("Ce message chiffré a été modifié en chemin : il n'est pas affiché.",
                      "This encrypted message was tampered with in transit: it is not shown.",
                      "Diese verschlüsselte Nachricht wurde unterwegs verändert: Sie wird nicht angezeigt.");
}

// Intact content: gpg decrypted it and vouched for its integrity, by a
// good MDC or by an AEAD mode; a missing MDC counts as tampering.
bool integrity_reported(std::string_view status) {
    // Both flags are needed, and the status lines may come in either order; a failure line ends
    // the check at once, even after good ones.
    bool okay = false, intact = false;
    for (const auto& w : gpg_status_lines(status)) {
        if (w[0] == "DECRYPTION_OKAY") okay = true;
        if (w[0] == "GOODMDC") intact = true;
        // The fourth word is the AEAD mode: "DECRYPTION_INFO 0 9 2" counts as intact, while
        // "DECRYPTION_INFO 2 9 0" still needs a GOODMDC line.
        if (w[0] == "DECRYPTION_INFO" && w.size() >= 4 && w[3] != "0" && !w[3].empty()) intact = true;
        if (w[0] == "BADMDC" || w[0] == "DECRYPTION_FAILED") return false;
    }
    return okay && intact;
}

// gpg refused content that carries neither an MDC nor an AEAD mode.
bool unprotected(std::string_view status) {
    // "DECRYPTION_INFO 0 9" and "DECRYPTION_INFO 0 9 0" both match; "DECRYPTION_INFO 0 9 2" does
    // not, because its fourth word is not "0".
    for (const auto& w : gpg_status_lines(status))
        if (w[0] == "DECRYPTION_INFO" && w.size() >= 2 && w[1] == "0" && (w.size() < 4 || w[3] == "0")) return true;
    return false;
}

// Plaintext held in a std::string, wiped before its memory goes.
struct WipedText {
    std::string text;
    // OPENSSL_cleanse is used because the compiler could drop an ordinary memset on memory about
    // to be freed.
    ~WipedText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

}  // namespace

Result<DecryptedMail> decrypted_detail_from_raw(const DetailEnv& env, std::string_view content) {
    // UID 0, the empty folder and the flags are fillers: they end up in fields of the detail that
    // are not copied below.
    auto detail = message_detail_from_raw(env, 0, std::string(), content, true, false);
    if (!detail) return AppError::message(detail.error().text());
    DecryptedMail out;
    out.body_text = std::move(detail->body_text);
    out.body_html = std::move(detail->body_html);
    out.attachments = std::move(detail->attachments);
    if (detail->security) out.signature = std::move(detail->security->signature);
    out.integrity = false;
    return out;
}

Result<DecryptedMail> openpgp_decrypt_message(const DetailEnv& env, std::span<const std::uint8_t> data,
                                              bool inline_block, std::string_view sender, const GpgHome& home) {
    auto decrypted = env.security->gpg_decrypt(home, data);
    // The error text holds gpg's status output, so the cause is searched there, tampering before a
    // missing key.
    if (!decrypted) {
        const std::string& why = decrypted.error().inner();
        if (why.find("[GNUPG:] BADMDC") != std::string::npos || unprotected(why)) return tampered();
        if (why.find("NO_SECKEY") != std::string::npos)
            return text_error("Ce message est chiffré pour une clé qui n'est pas dans votre trousseau GnuPG.",
                              "This message is encrypted for a key that is not in your GnuPG keyring.",
                              "Diese Nachricht ist für einen Schlüssel verschlüsselt, der nicht in Ihrem "
                              "GnuPG-Schlüsselbund ist.");
        return text_error("Déchiffrement impossible.", "Decryption failed.", "Entschlüsselung fehlgeschlagen.");
    }
    if (!integrity_reported(decrypted->report.status)) {
        decrypted->plaintext.wipe();
        return tampered();
    }
    const std::optional<std::string> who = std::string(sender);
    std::optional<SignatureCheck> verdict = env.security->map_openpgp_result(decrypted->report, who);
    // This reads the decrypted bytes, so it has to come before their wipe.
    SecretBytes message = ensure_mime_headers(decrypted->plaintext.bytes(), sender, inline_block);
    decrypted->plaintext.wipe();
    WipedText text;
    text.text.assign(reinterpret_cast<const char*>(message.bytes().data()), message.size());
    message.wipe();
    auto mail = decrypted_detail_from_raw(env, text.text);
    if (!mail) return std::move(mail).error();
    // A signature found in the decrypted MIME structure takes precedence; gpg's own verdict from
    // the decryption run only fills the gap.
    if (!mail->signature) mail->signature = std::move(verdict);
    mail->integrity = true;
    return mail;
}

}  // namespace velta::mail
