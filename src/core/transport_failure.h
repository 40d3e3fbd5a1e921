#pragma once
// What went wrong on the way to a server, named where it happened (the TCP
// connect, the TLS handshake, the SMTP client, the HTTP client) and carried
// beside the error's text, which it never changes: the watchers decide by it
// where the words tell less (a time-out, a changed certificate, a server's
// alert), and the texts stay the clients' own in every language.

#include <cstdint>
#include <string>

namespace velta {

enum class TransportFailure : std::uint8_t {
    None = 0,            // none, or one the program has no words of its own for
    NoAddress,           // the name gave no address
    ProxyNotFound,       // the proxy's name gave no address
    Refused,             // the connection was refused
    Reset,               // the peer reset the connection
    TimedOut,            // a connection or an answer took longer than its limit
    NetworkUnreachable,
    HostUnreachable,
    CertificateRefused,  // the chain, its dates or the name check refused the certificate
    CertificateChanged,  // not the certificate pinned for the server
    HandshakeFailed,     // the TLS handshake failed otherwise
    EmptyReply,          // the server closed without answering
};

// The step a text names before the failure, as the SMTP client does
// ("Connection error", "network error"); the other protocols say it in
// their own words around it.
enum class TransportStep : std::uint8_t { Unnamed = 0, Connect, Exchange };

// A transport failure and its detail, held apart from the error's text: the
// detail is the system's, the TLS library's or the server's own words, kept
// as they are in every language (empty when the failure's words say it all).
// A worded detail is the failure told already in the UI language (a changed
// certificate, a time-out): the program's own text, not the system's words.
// Every client and every error carries this one shape, whatever it says in
// its text.
struct TransportMark {
    TransportFailure failure = TransportFailure::None;
    TransportStep step = TransportStep::Unnamed;
    std::string detail;
    bool worded = false;

    bool certificate() const {
        return failure == TransportFailure::CertificateRefused || failure == TransportFailure::CertificateChanged;
    }
};

}  // namespace velta
