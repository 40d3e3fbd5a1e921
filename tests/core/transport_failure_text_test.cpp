// The transport failures' texts in each UI language: the program's words
// for what failed, the system's, the library's and the server's words kept.
#include <gtest/gtest.h>

#include "core/transport_failure_text.h"

namespace velta {
namespace {

using F = TransportFailure;

// `e` saying `f`, with `detail` the system's or the library's words in its text.
AppError said(AppError e, F f, std::string detail = {}, TransportStep step = TransportStep::Unnamed) {
    return std::move(e).with_transport(f, std::move(detail), step);
}

struct Case {
    const char* what;
    AppError error;
    const char* fr;
    const char* de;
};

TEST(TransportFailureText, EachLanguageHasTheProgramsWordsAndKeepsTheDetail) {
    const Case cases[] = {
        {"a name the resolver does not know",
         AppError::imap("connexion mail.example.test:993 — ")
             .with_transport_of(said(AppError::io("could not resolve to any address: Name or service not known"),
                                     F::NoAddress, "Name or service not known")),
         "IMAP: connexion mail.example.test:993 — aucune adresse trouvée pour ce serveur : Name or service not known",
         "IMAP: connexion mail.example.test:993 — keine Adresse für diesen Server gefunden: Name or service not known"},
        {"a refused connection, the SMTP client naming its step",
         said(AppError::smtp("Connection error: Connection refused"), F::Refused, {}, TransportStep::Connect),
         "SMTP: erreur de connexion : connexion refusée", "SMTP: Verbindungsfehler: Verbindung abgelehnt"},
        {"the system's words for a failure the program has none for",
         said(AppError::smtp("network error: Operation not permitted"), F::None, "Operation not permitted",
              TransportStep::Exchange),
         "SMTP: erreur réseau : Operation not permitted", "SMTP: Netzwerkfehler: Operation not permitted"},
        {"the TLS library's reason",
         said(AppError::tls("certificate verify failed: self-signed certificate"), F::CertificateRefused,
              "self-signed certificate"),
         "TLS: certificat non vérifié : self-signed certificate",
         "TLS: Zertifikat nicht überprüfbar: self-signed certificate"},
        {"a server's alert",
         said(AppError::tls("sslv3 alert handshake failure (SSL routines)"), F::HandshakeFailed,
              "sslv3 alert handshake failure (SSL routines)"),
         "TLS: échec de la négociation TLS : sslv3 alert handshake failure (SSL routines)",
         "TLS: TLS-Aushandlung fehlgeschlagen: sslv3 alert handshake failure (SSL routines)"},
        // Built in the UI language already: the failure decides, the text stays.
        {"a text already worded",
         AppError::tls("certificat changé pour h.test:993 : nouvelle empreinte sha256:bb")
             .with_worded_transport(F::CertificateChanged),
         "TLS: certificat changé pour h.test:993 : nouvelle empreinte sha256:bb",
         "TLS: certificat changé pour h.test:993 : nouvelle empreinte sha256:bb"},
        // A server's words are never touched, whatever they say.
        {"the server's words",
         AppError::session("IMAP: no response: [UNAVAILABLE] Connection refused, certificate verify failed",
                           SessionReason::CommandRefused),
         "IMAP: no response: [UNAVAILABLE] Connection refused, certificate verify failed",
         "IMAP: no response: [UNAVAILABLE] Connection refused, certificate verify failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(transport_failure_text(c.error, UiLanguage::English), c.error.text());
        EXPECT_EQ(transport_failure_text(c.error, UiLanguage::French), c.fr);
        EXPECT_EQ(transport_failure_text(c.error, UiLanguage::German), c.de);
        // As a session error it reads the same.
        EXPECT_EQ(transport_failure_text(c.error.as_session(SessionReason::Transport), UiLanguage::French), c.fr);
    }
}

TEST(TransportFailureText, EveryFailureHasWordsInEveryLanguage) {
    const std::string_view english = "as the network code said it";
    for (auto f = static_cast<int>(F::NoAddress); f <= static_cast<int>(F::EmptyReply); ++f) {
        SCOPED_TRACE(f);
        const auto failure = static_cast<F>(f);
        EXPECT_EQ(transport_failure_text(failure, english, UiLanguage::English), english);
        const std::string fr = transport_failure_text(failure, english, UiLanguage::French);
        const std::string de = transport_failure_text(failure, english, UiLanguage::German);
        EXPECT_NE(fr, english);
        EXPECT_NE(de, english);
        EXPECT_NE(fr, de);
    }
    EXPECT_EQ(transport_failure_text(F::None, "request failed: x", UiLanguage::German), "request failed: x");
}

// The wrapper's words and the cause's are held apart, so a wrapper of a
// wrapper still words the one failure, once, after all the own words.
TEST(TransportFailureText, WrappersComposeAroundTheOneFailure) {
    const AppError cause = said(AppError::io("Connection refused"), F::Refused);
    const AppError wrapped = AppError::imap("connexion h.test:993 — ").with_transport_of(cause);
    EXPECT_EQ(wrapped.text(), "IMAP: connexion h.test:993 — Connection refused");
    const AppError twice = AppError::smtp(std::string(wrapped.prefix())).with_transport_of(wrapped);
    EXPECT_EQ(twice.text(), "SMTP: IMAP: connexion h.test:993 — Connection refused");
    EXPECT_EQ(transport_failure_text(twice, UiLanguage::French), "SMTP: IMAP: connexion h.test:993 — connexion refusée");
    EXPECT_EQ(twice.transport().failure, F::Refused);
    // An unmarked cause leaves the wrapper unmarked, in every language.
    const AppError plain = AppError::imap("x — ").with_transport_of(AppError::io("odd"));
    EXPECT_EQ(transport_failure_text(plain, UiLanguage::German), "IMAP: x — odd");
}

}  // namespace
}  // namespace velta
