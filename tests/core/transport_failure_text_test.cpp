// The transport failures' texts in each UI language: the program's phrases
// translated, the system's, the library's and the server's words kept.
#include <gtest/gtest.h>

#include "core/transport_failure_text.h"

namespace velta {
namespace {

struct Case {
    const char* text;  // as the network code builds it, in English
    const char* fr;
    const char* de;
};

constexpr Case kCases[] = {
    {"IMAP: connexion mail.example.test:993 — could not resolve to any address",
     "IMAP: connexion mail.example.test:993 — aucune adresse trouvée pour ce serveur",
     "IMAP: connexion mail.example.test:993 — keine Adresse für diesen Server gefunden"},
    {"SMTP: Connection error: could not resolve to any supported address",
     "SMTP: erreur de connexion : aucune adresse trouvée pour ce serveur",
     "SMTP: Verbindungsfehler: keine Adresse für diesen Server gefunden"},
    {"SMTP: Connection error: Connection refused", "SMTP: erreur de connexion : connexion refusée",
     "SMTP: Verbindungsfehler: Verbindung abgelehnt"},
    {"SMTP: Connection error: connection timed out", "SMTP: erreur de connexion : délai de connexion dépassé",
     "SMTP: Verbindungsfehler: Zeitüberschreitung der Verbindung"},
    {"TLS: certificate verify failed: self-signed certificate",
     "TLS: certificat non vérifié : certificat auto-signé",
     "TLS: Zertifikat nicht überprüfbar: selbstsigniertes Zertifikat"},
    {"TLS: certificate verify failed: certificate has expired", "TLS: certificat non vérifié : certificat expiré",
     "TLS: Zertifikat nicht überprüfbar: Zertifikat abgelaufen"},
    {"could not resolve host", "nom de serveur introuvable", "Servername nicht gefunden"},
    // What the table does not know stays, as the detail.
    {"SMTP: Connection error: Operation not permitted", "SMTP: erreur de connexion : Operation not permitted",
     "SMTP: Verbindungsfehler: Operation not permitted"},
    {"TLS: certificate verify failed: invalid CA certificate", "TLS: certificat non vérifié : invalid CA certificate",
     "TLS: Zertifikat nicht überprüfbar: invalid CA certificate"},
    // A server's own words are never touched.
    {"IMAP: [AUTHENTICATIONFAILED] Authentication failed.", "IMAP: [AUTHENTICATIONFAILED] Authentication failed.",
     "IMAP: [AUTHENTICATIONFAILED] Authentication failed."},
    {"", "", ""},
};

TEST(TransportFailureText, EachLanguageHasTheProgramsWordsAndKeepsTheDetail) {
    for (const auto& c : kCases) {
        EXPECT_EQ(transport_failure_text(c.text, UiLanguage::English), c.text);
        EXPECT_EQ(transport_failure_text(c.text, UiLanguage::French), c.fr) << c.text;
        EXPECT_EQ(transport_failure_text(c.text, UiLanguage::German), c.de) << c.text;
    }
}

TEST(TransportFailureText, CertificateFailuresStillSayCertificateInEveryLanguage) {
    // The page offers to accept the certificate when the text names one.
    for (auto lang : {UiLanguage::French, UiLanguage::English, UiLanguage::German}) {
        std::string t = transport_failure_text("IMAP: TLS: certificate verify failed: self-signed certificate", lang);
        for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(t.find("certificat") != std::string::npos || t.find("zertifikat") != std::string::npos) << t;
    }
}

}  // namespace
}  // namespace velta
