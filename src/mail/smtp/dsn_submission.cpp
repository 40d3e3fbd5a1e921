/*
 * Runs a submission over its own SMTP session in a fixed order: connect, greeting, EHLO, STARTTLS
 * and a second EHLO where needed, one more EHLO for the DSN test, then sign-in. smtp_dsn_connect()
 * hands the signed-in session and the DSN flag to smtp_send_with_dsn(), which caches the flag,
 * builds the MAIL and RCPT parameters and runs one mail transaction. Once a session exists, each
 * failure path closes it before returning the error.
 */
#include "mail/smtp/dsn_submission.h"

#include "mail/smtp/dsn_support_cache.h"
#include "mail/smtp/parameters.h"
#include "mail/smtp/security_texts.h"
#include "mail/smtp/server_name.h"

namespace velta::mail {

namespace {
SmtpServerTarget target_of(const Account& account) {
    SmtpServerTarget t;
    t.host = account.smtp_host;
    t.port = account.smtp_port;
    t.implicit_tls = account.smtp_security == Security::Ssl;
    // OAuth accounts never skip the certificate check.
    t.allow_invalid_certs = account.allow_invalid_certs && account.auth_method != AuthMethod::Oauth;
    // An account without an id gets no pin, even when invalid certificates are allowed.
    if (t.allow_invalid_certs && !account.id.empty()) t.pin_account = account.id;
    return t;
}
}  // namespace

Result<SmtpServerTarget> smtp_tls_parameters(const Account& account) {
    if (auto bad = smtp_server_name_error(account.smtp_host)) return AppError::tls(*bad);
    return target_of(account);
}

Task<Result<DsnConnection>> smtp_dsn_connect(const Account& account, const LoginSecret& secret,
                                             const SmtpEnvironment& env) {
    // Refused before anything is opened; past this line, whatever is not Ssl takes the STARTTLS
    // path.
    if (account.smtp_security == Security::None) co_return smtp_unencrypted_refused();
    bool implicit = account.smtp_security == Security::Ssl;
    // With implicit TLS the connect already includes the handshake, so an unusable host name has
    // to be caught first.
    if (implicit) {
        auto t = smtp_tls_parameters(account);
        if (!t.ok()) co_return std::move(t).error();
    }
    // For starttls the parameters are checked after the first EHLO; the
    // connector keeps the target for the upgrade.
    auto wire = co_await env.connector->connect(target_of(account));
    if (!wire.ok()) co_return std::move(wire).error();
    auto s = std::make_unique<SmtpSession>(std::move(*wire));

    auto fail = [&](AppError e) -> Result<DsnConnection> { return e; };
    auto greet = co_await s->read_greeting();
    if (!greet.ok()) {
        co_await s->quit_and_close();
        co_return fail(std::move(greet).error());
    }
    auto hello = co_await s->ehlo();
    if (!hello.ok()) {
        co_await s->quit_and_close();
        co_return fail(std::move(hello).error());
    }
    if (!implicit) {
        // There is no fallback to plain text: without STARTTLS the secret is never sent.
        if (!s->extensions().starttls) {
            co_await s->quit_and_close();
            co_return fail(smtp_no_starttls());
        }
        auto t = smtp_tls_parameters(account);
        if (!t.ok()) {
            s->close();
            co_return fail(std::move(t).error());
        }
        auto tls = co_await s->starttls();
        if (!tls.ok()) {
            co_await s->quit_and_close();
            co_return fail(std::move(tls).error());
        }
        // SMTP makes the client forget what it learned before the TLS upgrade, so the extensions
        // are asked for again on the encrypted link.
        auto again = co_await s->ehlo();
        if (!again.ok()) {
            co_await s->quit_and_close();
            co_return fail(std::move(again).error());
        }
    }
    // Its reply serves the DSN test only: the server information stays.
    auto probe = co_await s->expect_positive(kEhloLine);
    if (!probe.ok()) {
        co_await s->quit_and_close();
        co_return fail(std::move(probe).error());
    }
    bool dsn = ehlo_offers_dsn(probe->lines);
    // Sign-in comes last, after the upgrade, and the mechanisms offered depend on the kind of
    // secret.
    auto auth = co_await s->authenticate(account.email, secret, auth_mechanisms_for(secret));
    if (!auth.ok()) {
        co_await s->quit_and_close();
        co_return fail(std::move(auth).error());
    }
    // Ownership of the open session passes to the caller, which has to close it.
    co_return DsnConnection{std::move(s), dsn};
}

Task<Result<bool>> smtp_send_with_dsn(const Account& account, const LoginSecret& secret,
                                      const SmtpEnvelope& envelope, const std::string& raw,
                                      const std::string& message_id, const SmtpEnvironment& env) {
    auto opened = co_await smtp_dsn_connect(account, secret, env);
    if (!opened.ok()) co_return std::move(opened).error();
    auto s = std::move(opened->session);
    bool dsn = opened->offers_dsn;
    // Recorded before the mail goes out, so a later refusal still leaves the answer for
    // smtp_supports_dsn().
    dsn_support_cache().record(DsnCacheKey::of(account), dsn);

    std::vector<std::string> mail_params;
    if (dsn) mail_params = smtp_dsn_mail_parameters(message_id);
    // The message is sent as it is, without re-encoding, so a byte above ASCII needs 8BITMIME from
    // the server; otherwise it is refused before the transaction starts.
    if (has_byte_above_ascii(raw)) {
        if (!s->extensions().eight_bit_mime) {
            co_await s->quit_and_close();
            co_return smtp_no_8bit();
        }
        mail_params.emplace_back("BODY=8BITMIME");
    }
    auto intl = smtp_check_international_addresses(envelope, s->extensions().smtputf8);
    if (!intl.ok()) {
        co_await s->quit_and_close();
        co_return std::move(intl).error();
    }
    // With everything needed, the list holds the DSN parameters, then BODY=8BITMIME, then
    // SMTPUTF8.
    if (*intl == InternationalAddresses::AddSmtpUtf8) mail_params.emplace_back("SMTPUTF8");

    std::vector<std::string> rcpt_params;
    if (dsn) rcpt_params = smtp_dsn_rcpt_parameters();
    auto done = co_await s->mail_transaction(envelope, raw, mail_params, rcpt_params);
    // Closed before the result is checked, so a failed transaction ends the session too.
    co_await s->quit_and_close();
    if (!done.ok()) co_return std::move(done).error();
    co_return dsn;
}

}  // namespace velta::mail
