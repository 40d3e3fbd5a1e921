/*
 * Builds the errors that CardDAV code returns to the user. Each function lets `localized` choose
 * among three texts when it is called, then wraps the choice as an invalid or a message error.
 * Fixed sentences are copied into a string, while those with a variable detail go through `join`.
 * The translations are told apart by position, French, English, German, so a new text must keep
 * that order.
 */
#include "carddav/carddav_texts.h"

#include <string>

#include "core/ui_language.h"
#include "http/status_line.h"

namespace velta::carddav {

namespace {

// Adds no separator, so each head must end with its own colon and space: `invalid address: ` and
// `empty host` give `invalid address: empty host`. Both parts are copied, and the result does not
// depend on the caller's buffers.
std::string join(std::string_view head, std::string_view tail) {
    std::string s(head);
    s.append(tail);
    return s;
}

}  // namespace

AppError server_address_missing() {
    return AppError::invalid(std::string(localized("indiquez l'adresse du serveur de contacts",
                                                   "enter the contacts server address",
                                                   "Geben Sie die Adresse des Kontaktservers an")));
}

// Only the head is translated; the parser's text is appended as it comes.
AppError server_address_invalid(std::string_view parser_text) {
    return AppError::invalid(join(localized("adresse invalide : ", "invalid address: ", "Ungültige Adresse: "), parser_text));
}

AppError server_needs_https() {
    return AppError::invalid(std::string(localized("le serveur de contacts doit être en https",
                                                   "the contacts server must use https",
                                                   "Der Kontaktserver muss https verwenden")));
}

// add_carddav_source returns this when there is neither an account nor a non-empty password. If an
// account is given but its password cannot be read, that read's own error is returned instead.
AppError password_missing() {
    return AppError::invalid(std::string(localized("indiquez le mot de passe du serveur de contacts",
                                                   "enter the contacts server password",
                                                   "Geben Sie das Passwort des Kontaktservers an")));
}

// Also covers a name made only of whitespace, since the check follows the trimming. The password
// is checked earlier, so a form lacking both reports the password.
AppError username_missing() {
    return AppError::invalid(std::string(localized("indiquez l'identifiant du serveur de contacts",
                                                   "enter the contacts server username",
                                                   "Geben Sie den Benutzernamen des Kontaktservers an")));
}

AppError other_origin(std::string_view host) {
    return AppError::invalid(join(localized("le serveur de contacts renvoie vers un autre serveur : ",
                                            "the contacts server points to another server: ",
                                            "Der Kontaktserver verweist auf einen anderen Server: "),
                                  host));
}

// dav_request gives this one text for both 401 and 403.
AppError credentials_rejected() {
    return AppError::invalid(std::string(localized("identifiant ou mot de passe refusé par le serveur de contacts",
                                                   "username or password rejected by the contacts server",
                                                   "Benutzername oder Passwort vom Kontaktserver abgelehnt")));
}

// dav_request's answer to a 404, whether from the address asked for or from one it was redirected
// to. It concerns the address, while no_address_book concerns the username.
AppError no_book_here() {
    return AppError::invalid(std::string(localized("aucun carnet d'adresses à cette adresse",
                                                   "no address book at this address",
                                                   "Kein Adressbuch unter dieser Adresse")));
}

// Besides requests that could not be sent, dav_request uses this for an answer over the size cap.
AppError unreachable(std::string_view http_text) {
    return AppError::message(join(localized("serveur de contacts injoignable : ", "contacts server unreachable: ",
                                            "Kontaktserver nicht erreichbar: "),
                                  http_text));
}

// Used by dav_request for a status it has no specific handling for, such as 500.
AppError unexpected_status(long status) {
    return AppError::message(join(localized("serveur de contacts : réponse ", "contacts server: response ",
                                            "Kontaktserver: Antwort "),
                                  http::status_line(status)));
}

// Ends a redirect loop once dav_request has followed its full allowance.
AppError too_many_redirects() {
    return AppError::message(
        std::string(localized("trop de redirections", "too many redirects", "Zu viele Weiterleitungen")));
}

// Covers a missing Location header and also one with characters that dav_request does not accept.
AppError redirect_without_destination() {
    return AppError::message(std::string(
        localized("redirection sans destination", "redirect without a destination", "Weiterleitung ohne Ziel")));
}

// carddav_client uses this when the environment has no engine; the detail it passes stays in
// English in each UI language.
AppError http_client_failed(std::string_view http_text) {
    return AppError::message(join(localized("client HTTP : ", "HTTP client: ", "HTTP-Client: "), http_text));
}

AppError unreadable_answer(std::string_view xml_text) {
    return AppError::message(join(localized("réponse du serveur de contacts illisible : ",
                                            "unreadable response from the contacts server: ",
                                            "Unlesbare Antwort des Kontaktservers: "),
                                  xml_text));
}

// This text, no_home_set and no_address_book tell three results apart: no CardDAV on the server,
// no folder of books for the user, and no book for the user.
AppError no_carddav_service() {
    return AppError::invalid(std::string(localized("ce serveur ne propose pas de carnet d'adresses (CardDAV)",
                                                   "this server does not offer an address book (CardDAV)",
                                                   "Dieser Server bietet kein Adressbuch an (CardDAV)")));
}

AppError no_home_set() {
    return AppError::invalid(std::string(localized("aucun dossier de carnets pour cet identifiant",
                                                   "no address book folder for this username",
                                                   "Kein Adressbuch-Ordner für diesen Benutzernamen")));
}

AppError no_address_book() {
    return AppError::invalid(std::string(localized("aucun carnet d'adresses pour cet identifiant",
                                                   "no address book for this username",
                                                   "Kein Adressbuch für diesen Benutzernamen")));
}

AppError phone_import_refused() {
    return AppError::invalid(std::string(localized("les contacts du téléphone s'importent depuis l'app Android",
                                                   "phone contacts are imported from the Android app",
                                                   "Telefonkontakte werden über die Android-App importiert")));
}

// A message and not an invalid error, as the user's input is not at fault; the head tells which
// feature the runtime's text is about.
AppError rebuild_interrupted(std::string_view what) {
    return AppError::message(join(localized("carnet d'adresses : ", "address book: ", "Adressbuch: "), what));
}

}  // namespace velta::carddav
