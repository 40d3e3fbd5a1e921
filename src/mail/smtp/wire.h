#pragma once
// The byte pipe of one SMTP connection and the way one is opened. The real
// one is TCP with TLS from the first byte or after STARTTLS; tests may put
// their own underneath. Failures are SMTP-kind errors carrying the client
// error texts ("network error: ...", "Connection error: ...").

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"

namespace velta::mail {

class SmtpWire {
public:
    virtual ~SmtpWire() = default;
    // Bytes read into `buf`; 0 when the peer closed the connection.
    virtual Task<Result<std::size_t>> read_some(std::span<char> buf) = 0;
    virtual Task<Result<>> write_all(std::string_view bytes) = 0;
    // The TLS handshake on the same connection, after STARTTLS.
    virtual Task<Result<>> start_tls() = 0;
    // A first-seen certificate of a relaxed account is kept once the
    // sign-in succeeded; nothing for the others.
    virtual Task<void> keep_trust() { co_return; }
    virtual void close() = 0;
};

// Where and how to connect.
struct SmtpServerTarget {
    std::string host;            // also the name the certificate must carry
    std::uint16_t port = 0;
    bool implicit_tls = false;   // TLS from the first byte, else STARTTLS
    bool allow_invalid_certs = false;  // trust on first use with a pin
    std::optional<std::string> pin_account;  // the account whose pin applies
};

class SmtpConnector {
public:
    virtual ~SmtpConnector() = default;
    // TCP (one attempt per resolved address, each under its limit) and, for
    // implicit TLS, the handshake. Errors read "Connection error: ...".
    virtual Task<Result<std::unique_ptr<SmtpWire>>> connect(const SmtpServerTarget& target) = 0;
};

}  // namespace velta::mail
