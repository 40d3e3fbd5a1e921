#pragma once
// One SMTP dialogue over a wire: complete replies, EHLO and its extensions,
// STARTTLS, AUTH with a chosen mechanism list, the mail transaction, NOOP and
// QUIT. No AUTH line or secret ever goes into an error text or a log line.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/smtp/envelope.h"
#include "mail/smtp/extensions.h"
#include "mail/smtp/reply.h"
#include "mail/smtp/reply_reader.h"
#include "mail/smtp/wire.h"

namespace velta::mail {

// Every EHLO names the client by the loopback address literal.
inline constexpr std::string_view kEhloLine = "EHLO [127.0.0.1]\r\n";
inline constexpr int kMaxAuthChallenges = 10;

class SmtpSession {
public:
    explicit SmtpSession(std::unique_ptr<SmtpWire> wire) : wire_(std::move(wire)) {}
    ~SmtpSession() { close(); }
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // One complete reply; the connection ending inside it is
    // "response error: incomplete response".
    Task<Result<SmtpReply>> read_reply();
    // Sends one line (CRLF included) and reads the reply, whatever its code.
    Task<Result<SmtpReply>> command(std::string_view line);
    // The same, a negative reply turned into its transient/permanent error.
    Task<Result<SmtpReply>> expect_positive(std::string_view line);

    Task<Result<>> read_greeting();
    // EHLO; the reply's extensions become the server information.
    Task<Result<SmtpReply>> ehlo();
    // STARTTLS and the handshake; whatever arrived before it is dropped.
    Task<Result<>> starttls();
    // The first of `mechanisms` (in this order) that the server lists.
    Task<Result<>> authenticate(std::string_view user, const LoginSecret& secret,
                                const std::vector<std::string_view>& mechanisms);
    // MAIL FROM, each RCPT TO, DATA and the dot-stuffed data; the final reply.
    Task<Result<SmtpReply>> mail_transaction(const SmtpEnvelope& envelope, std::string_view raw,
                                             const std::vector<std::string>& mail_params,
                                             const std::vector<std::string>& rcpt_params);
    // True for a positive answer.
    Task<Result<bool>> noop();
    // QUIT, its reply and any failure ignored; then the wire is closed.
    Task<void> quit_and_close();
    void close();

    const SmtpExtensions& extensions() const { return ext_; }
    bool broken() const { return broken_; }
    SmtpWire& wire() { return *wire_; }

private:
    Task<Result<>> send(std::string_view bytes);

    std::unique_ptr<SmtpWire> wire_;
    SmtpReplyReader reader_;
    SmtpExtensions ext_;
    bool broken_ = false;
    bool closed_ = false;
};

// The mechanisms a secret may use: XOAUTH2 for a token, PLAIN then LOGIN
// for a password.
std::vector<std::string_view> auth_mechanisms_for(const LoginSecret& secret);

}  // namespace velta::mail
