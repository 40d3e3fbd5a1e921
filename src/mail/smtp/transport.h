#pragma once
// The pooled SMTP transport of ordinary sending: one server, one security
// mode, one sign-in. Connections open on demand, go back to the pool after
// each submission (at most 10 kept, none in reserve), are tested with NOOP
// before reuse, and close with QUIT after 60 s unused or when the last
// handle goes; a background reaper ends with the handle.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/session/login_secret.h"
#include "mail/smtp/environment.h"
#include "mail/smtp/envelope.h"
#include "mail/smtp/reply.h"
#include "records/account.h"

namespace velta::mail {

inline constexpr std::size_t kPoolMaxKept = 10;
inline constexpr std::chrono::seconds kPoolIdleLifetime{60};
inline constexpr std::chrono::seconds kPoolReapInterval{10};

class TransportCore;

class OutgoingTransport {
public:
    explicit OutgoingTransport(std::shared_ptr<TransportCore> core) : core_(std::move(core)) {}

    // The envelope and raw bytes; the server's final reply.
    Task<Result<SmtpReply>> send_raw(const SmtpEnvelope& envelope, std::string raw);
    // A built message, its envelope taken from its own headers.
    Task<Result<SmtpReply>> send_message(const BuiltMessage& message);
    // Takes or opens a connection and asks NOOP: true for a positive answer.
    Task<Result<bool>> test_connection();
    // Closes the kept connections; later operations fail.
    void shutdown();

    // Connections opened so far and kept now (for the pool's own checks).
    std::size_t opened_count() const;
    std::size_t kept_count() const;

private:
    std::shared_ptr<TransportCore> core_;
};

// No network traffic here. `pin_account` names the saved account whose
// certificate pin applies when invalid certificates are allowed.
Result<OutgoingTransport> smtp_transport(const std::string& host, std::uint16_t port, Security security,
                                         const std::string& user, LoginSecret secret,
                                         bool allow_invalid_certs, const SmtpEnvironment& env,
                                         std::optional<std::string> pin_account = std::nullopt);

}  // namespace velta::mail
