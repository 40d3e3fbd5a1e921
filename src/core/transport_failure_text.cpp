/*
 * Turns a transport failure into words in the UI language. A table gives the French and German
 * wording, and the English text comes from the caller, who also gets it back when the table has no
 * words. The views point at string literals, so they outlive the call.
 */
#include "core/transport_failure_text.h"

namespace velta {

namespace {

struct Words {
    std::string_view fr;
    std::string_view de;
};

Words failure_words(TransportFailure failure) {
    using F = TransportFailure;
    switch (failure) {
        case F::None: return {};
        case F::NoAddress: return {"aucune adresse trouvée pour ce serveur", "keine Adresse für diesen Server gefunden"};
        case F::ProxyNotFound: return {"proxy introuvable", "Proxy nicht gefunden"};
        case F::Refused: return {"connexion refusée", "Verbindung abgelehnt"};
        case F::Reset: return {"connexion interrompue par le serveur", "Verbindung vom Server getrennt"};
        case F::TimedOut: return {"délai dépassé", "Zeitüberschreitung"};
        case F::NetworkUnreachable: return {"réseau inaccessible", "Netzwerk nicht erreichbar"};
        case F::HostUnreachable: return {"serveur inaccessible", "Server nicht erreichbar"};
        case F::CertificateRefused: return {"certificat non vérifié", "Zertifikat nicht überprüfbar"};
        case F::CertificateChanged: return {"certificat changé pour", "Zertifikat geändert für"};
        case F::HandshakeFailed: return {"échec de la négociation TLS", "TLS-Aushandlung fehlgeschlagen"};
        case F::EmptyReply: return {"réponse vide du serveur", "leere Antwort des Servers"};
    }
    // Reached only by a value outside the enum; the empty words then lead to the caller's English
    // text.
    return {};
}

// Gives French for whatever is not German, so English has to be sorted out before the call.
std::string_view in(const Words& w, UiLanguage lang) { return lang == UiLanguage::German ? w.de : w.fr; }

}  // namespace

std::string transport_failure_text(TransportFailure failure, std::string_view english, UiLanguage lang) {
    // Refused in German gives "Verbindung abgelehnt"; None has empty words in both languages and
    // gives `english` unchanged.
    const std::string_view words = lang == UiLanguage::English ? std::string_view() : in(failure_words(failure), lang);
    return std::string(words.empty() ? english : words);
}

}  // namespace velta
