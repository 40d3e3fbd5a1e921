#pragma once
// The TLS client step every mail protocol shares: TLS 1.2/1.3 over a
// connected TCP socket, SNI, the host-name (or address) check, the chain
// checked against the context's anchors, or, for accounts that allow invalid
// certificates, the pinned public key. Its own time limit runs on the
// context's clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "core/async.h"
#include "core/result.h"
#include "mail/tls/connection_context.h"
#include "mail/tls/tls_target.h"

namespace velta::tls {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// A first-seen certificate of a relaxed account: kept once its sign-in
// succeeds (tls_keep_pin), so a failed sign-in pins nothing.
struct PendingPin {
    std::string key;
    std::string fingerprint;
};

struct TlsConnection {
    std::unique_ptr<TlsStream> stream;
    std::optional<PendingPin> pin;
};

inline constexpr std::chrono::seconds kTlsHandshakeLimit{15};

// Errors: the TLS kind, marked CertificateRefused only when the certificate
// check refused the chain or the name, CertificateChanged for another key
// than the pinned one, HandshakeFailed for a server's alert or the library's
// other reasons (their words as the detail); the classified kind, class 0,
// when the limit runs out ("TLS: handshake {host}:{port} — timed out" in the
// UI language).
Task<Result<TlsConnection>> tls_handshake(const ConnectionContext& ctx, asio::ip::tcp::socket socket,
                                          const TlsTarget& target,
                                          Duration limit = kTlsHandshakeLimit);

Task<Result<>> tls_keep_pin(const ConnectionContext& ctx, const PendingPin& pin);

// The refusal of a certificate whose key is not the one pinned for the server
// (fingerprints as public_key_fingerprint() gives them); `reason` is why its
// chain alone is not trusted.
AppError certificate_changed(const TlsTarget& target, const std::string& fingerprint, const std::string& pinned,
                             const std::string& reason);

// "sha256:" + lower-case hex of the SHA-256 of the certificate's
// SubjectPublicKeyInfo; empty when the certificate has no key.
std::string public_key_fingerprint(X509* cert);

// Whether `host` is usable as a server name: none, or the error text.
std::optional<std::string> server_name_error(const std::string& host);

}  // namespace velta::tls
