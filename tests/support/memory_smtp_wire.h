#pragma once
// The scripted SMTP server behind an in-memory wire: the client's dialogue
// runs without sockets, TLS is a flag, and a silent server waits until the
// caller gives up.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/smtp/wire.h"
#include "support/fake_smtp_server.h"

namespace velta::test {

class MemorySmtpConnector final : public mail::SmtpConnector {
public:
    explicit MemorySmtpConnector(std::shared_ptr<FakeSmtpServer> server) : server_(std::move(server)) {}

    Task<Result<std::unique_ptr<mail::SmtpWire>>> connect(const mail::SmtpServerTarget& target) override;

    // When set, connecting fails with this display text's message.
    std::optional<std::string> connect_error;
    // When set, every TLS handshake fails with "Connection error: " and this.
    std::optional<std::string> handshake_error;

    std::vector<mail::SmtpServerTarget> targets() const {
        std::lock_guard lock(mu_);
        return targets_;
    }
    int trust_kept() const {
        std::lock_guard lock(mu_);
        return trust_kept_;
    }
    void note_trust_kept() {
        std::lock_guard lock(mu_);
        ++trust_kept_;
    }

private:
    std::shared_ptr<FakeSmtpServer> server_;
    mutable std::mutex mu_;
    std::vector<mail::SmtpServerTarget> targets_;
    int trust_kept_ = 0;
};

}  // namespace velta::test
