#pragma once
// The real SMTP wire: the name looked up through the connection context and
// TCP to each address in turn (the lookup and each attempt under the connect
// limit), TLS from the first byte or after STARTTLS through the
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

class TlsSmtpConnector final : public SmtpConnector {
public:
    explicit TlsSmtpConnector(tls::ConnectionContext ctx) : ctx_(std::move(ctx)) {}

    Task<Result<std::unique_ptr<SmtpWire>>> connect(const SmtpServerTarget& target) override;

private:
    tls::ConnectionContext ctx_;
};

}  // namespace velta::mail
