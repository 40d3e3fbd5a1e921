#include "core/transport_failure_text.h"

namespace velta {

namespace {

struct Phrase {
    std::string_view en;
    std::string_view fr;
    std::string_view de;
};

// Longer phrases before the phrases they contain; a phrase with its colon
// first, so that French gets its space before the colon.
constexpr Phrase kPhrases[] = {
    {"could not resolve to any supported address", "aucune adresse trouvée pour ce serveur",
     "keine Adresse für diesen Server gefunden"},
    {"could not resolve to any address", "aucune adresse trouvée pour ce serveur",
     "keine Adresse für diesen Server gefunden"},
    {"could not resolve host", "nom de serveur introuvable", "Servername nicht gefunden"},
    {"could not resolve proxy", "proxy introuvable", "Proxy nicht gefunden"},
    {"Connection error: ", "erreur de connexion : ", "Verbindungsfehler: "},
    {"Connection error", "erreur de connexion", "Verbindungsfehler"},
    {"network error: ", "erreur réseau : ", "Netzwerkfehler: "},
    {"tls error: ", "erreur TLS : ", "TLS-Fehler: "},
    {"Connection refused", "connexion refusée", "Verbindung abgelehnt"},
    {"connection refused", "connexion refusée", "Verbindung abgelehnt"},
    {"operation timed out", "délai dépassé", "Zeitüberschreitung"},
    {"TLS handshake failed", "échec de la négociation TLS", "TLS-Aushandlung fehlgeschlagen"},
    {"empty reply from server", "réponse vide du serveur", "leere Antwort des Servers"},
    {"Connection reset by peer", "connexion interrompue par le serveur", "Verbindung vom Server getrennt"},
    {"Connection timed out", "délai de connexion dépassé", "Zeitüberschreitung der Verbindung"},
    {"connection timed out", "délai de connexion dépassé", "Zeitüberschreitung der Verbindung"},
    {"Network is unreachable", "réseau inaccessible", "Netzwerk nicht erreichbar"},
    {"No route to host", "serveur inaccessible", "Server nicht erreichbar"},
    {"certificate verify failed: ", "certificat non vérifié : ", "Zertifikat nicht überprüfbar: "},
    {"certificate verify failed", "certificat non vérifié", "Zertifikat nicht überprüfbar"},
    {"self-signed certificate in certificate chain", "certificat auto-signé dans la chaîne",
     "selbstsigniertes Zertifikat in der Kette"},
    {"self signed certificate in certificate chain", "certificat auto-signé dans la chaîne",
     "selbstsigniertes Zertifikat in der Kette"},
    {"self-signed certificate", "certificat auto-signé", "selbstsigniertes Zertifikat"},
    {"self signed certificate", "certificat auto-signé", "selbstsigniertes Zertifikat"},
    {"certificate has expired", "certificat expiré", "Zertifikat abgelaufen"},
    {"unable to get local issuer certificate", "émetteur du certificat inconnu", "Aussteller des Zertifikats unbekannt"},
    {"Hostname mismatch", "le certificat est celui d'un autre serveur", "das Zertifikat gehört zu einem anderen Server"},
    {"server certificate not trusted", "certificat du serveur non fiable", "Serverzertifikat nicht vertrauenswürdig"},
    {"certificate changed for ", "certificat changé pour ", "Zertifikat geändert für "},
};

}  // namespace

std::string transport_failure_text(std::string_view text, UiLanguage lang) {
    if (lang == UiLanguage::English) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Phrase* hit = nullptr;
        for (const auto& p : kPhrases) {
            if (text.substr(i, p.en.size()) == p.en) {
                hit = &p;
                break;
            }
        }
        if (!hit) {
            out += text[i++];
            continue;
        }
        out += lang == UiLanguage::German ? hit->de : hit->fr;
        i += hit->en.size();
    }
    return out;
}

}  // namespace velta
