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
    return {};
}

Words step_words(TransportStep step) {
    switch (step) {
        case TransportStep::Unnamed: return {};
        case TransportStep::Connect: return {"erreur de connexion", "Verbindungsfehler"};
        case TransportStep::Exchange: return {"erreur réseau", "Netzwerkfehler"};
    }
    return {};
}

std::string_view in(const Words& w, UiLanguage lang) { return lang == UiLanguage::German ? w.de : w.fr; }

}  // namespace

std::string transport_failure_text(const AppError& error, UiLanguage lang) {
    const TransportMark& m = error.transport();
    // Without a failure of its own words, the network code's text is all there is to say.
    if (lang == UiLanguage::English || (m.failure == TransportFailure::None && m.detail.empty()))
        return error.text();
    const std::string_view colon = lang == UiLanguage::French ? " : " : ": ";
    std::string text = std::string(error.prefix()) + error.transport_head();
    bool first = true;
    auto add = [&](std::string_view part) {
        if (part.empty()) return;
        if (!first) text += colon;
        text += part;
        first = false;
    };
    add(in(step_words(m.step), lang));
    if (!m.worded) add(in(failure_words(m.failure), lang));
    add(m.detail);
    return text;
}

std::string transport_failure_text(TransportFailure failure, std::string_view english, UiLanguage lang) {
    const std::string_view words = lang == UiLanguage::English ? std::string_view() : in(failure_words(failure), lang);
    return std::string(words.empty() ? english : words);
}

}  // namespace velta
