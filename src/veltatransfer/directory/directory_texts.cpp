/*
 * Builds the directory client's texts for the user, picking the French, English or German wording
 * at each call, so that a finished text keeps its language when the UI language changes. Texts
 * that carry a cause put a localized head before the caller's own text, which goes in as it is.
 */
#include "veltatransfer/directory/directory_texts.h"

#include "core/ui_language.h"

namespace velta::veltatransfer {

namespace {

std::string joined(std::string_view head, std::string_view tail) {
    std::string s(head);
    s.append(tail);
    return s;
}

}  // namespace

std::string not_signed_in_text() {
    return std::string(localized("non connecté à l'annuaire Corvane", "not signed in to the Corvane directory",
                                 "nicht beim Corvane-Verzeichnis angemeldet"));
}

std::string_view directory_connection_label() {
    return localized("connexion à l'annuaire", "connection to the directory", "Verbindung zum Verzeichnis");
}

std::string connection_failed_text(std::string_view http_text) {
    // In English, "operation timed out" becomes "connection to the directory: operation timed
    // out". The inner string lives until the whole expression ends, so the outer call may take a
    // view of it.
    return joined(joined(directory_connection_label(), ": "), http_text);
}

std::string unreadable_reply_text(std::string_view reader_text) {
    return joined(localized("réponse annuaire illisible: ", "unreadable directory response: ",
                            "unlesbare Verzeichnisantwort: "),
                  reader_text);
}

std::string incorrect_password_text() {
    return std::string(localized("mot de passe incorrect", "incorrect password", "falsches Passwort"));
}

std::string identity_token_missing_text() {
    return std::string(localized("jeton d'identité absent de la réponse", "identity token missing from the response",
                                 "Identitätstoken fehlt in der Antwort"));
}

std::string pairing_id_missing_text() {
    return std::string(localized("identifiant d'appairage absent", "pairing ID missing", "Kopplungs-ID fehlt"));
}

std::string unreadable_account_text(std::string_view reader_text) {
    return joined(localized("compte illisible : ", "unreadable account: ", "Konto unlesbar: "), reader_text);
}

}  // namespace velta::veltatransfer
