#pragma once
// The real SMTP wire: TCP to each resolved address in turn (each attempt
// under its limit), TLS from the first byte or after STARTTLS through the
// shared TLS client step, with its trust anchors and certificate pins.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "mail/smtp/wire.h"
#include "mail/tls/connection_context.h"

namespace velta::mail {

inline constexpr std::chrono::seconds kSmtpConnectLimit{60};
// A read that gets nothing for this long ends the connection: a server
// fallen quiet mid-reply must not hold a sending for ever.
inline constexpr std::chrono::seconds kSmtpSilenceLimit{60};

// Resolves a host and port; tests answer without DNS.
using SmtpResolver = std::function<Task<Result<std::vector<asio::ip::tcp::endpoint>>>(std::string host,
                                                                                     std::uint16_t port)>;

// The system resolver.
SmtpResolver system_smtp_resolver();

class TlsSmtpConnector final : public SmtpConnector {
public:
    explicit TlsSmtpConnector(tls::ConnectionContext ctx, SmtpResolver resolver = system_smtp_resolver())
        : ctx_(std::move(ctx)), resolver_(std::move(resolver)) {}

    Task<Result<std::unique_ptr<SmtpWire>>> connect(const SmtpServerTarget& target) override;

private:
    tls::ConnectionContext ctx_;
    SmtpResolver resolver_;
};

}  // namespace velta::mail
