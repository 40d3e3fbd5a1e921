#include "mail/smtp/send_message.h"

#include "mail/smtp/client_error.h"
#include "mail/smtp/dsn_submission.h"
#include "mail/smtp/transport.h"

namespace velta::mail {

Task<Result<SentMessage>> smtp_send_message(SmtpEnvelope envelope, std::string envelope_id, std::string raw,
                                            const Account& account, LoginSecret secret, bool request_dsn,
                                            const SmtpEnvironment& env) {
    if (request_dsn) {
        auto sent = co_await smtp_send_with_dsn(account, secret, envelope, raw, envelope_id, env);
        if (!sent.ok()) co_return std::move(sent).error();
        co_return SentMessage{std::move(envelope_id), std::move(raw)};
    }
    std::optional<std::string> pin_account;
    if (!account.id.empty()) pin_account = account.id;
    auto transport = smtp_transport(account.smtp_host, account.smtp_port, account.smtp_security, account.email,
                                    std::move(secret), account.allow_invalid_certs && account.auth_method != AuthMethod::Oauth,
                                    env, pin_account);
    if (!transport.ok()) co_return std::move(transport).error();
    auto sent = co_await transport->send_raw(envelope, raw);
    transport->shutdown();
    if (sent.ok()) co_return SentMessage{std::move(envelope_id), std::move(raw)};

    auto intl = smtp_check_international_addresses(envelope, false);
    if (!intl.ok() && sent.error().inner().find("SMTPUTF8") != std::string::npos) co_return std::move(intl).error();
    co_return as_smtp_error(std::move(sent).error());
}

}  // namespace velta::mail
