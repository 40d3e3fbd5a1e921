#pragma once
// The mail command bodies against a private Postfix and its Dovecot mail
// store: both CAs trusted, submission over STARTTLS on loopback, and the
// sender's password as every secret.

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "mail/smtp/tls_wire.h"
#include "mail_harness.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "support/dovecot_fixture.h"
#include "support/name_lookups.h"
#include "support/postfix_fixture.h"

namespace velta::commands::testing {

// Points `h` at `postfix` as `sender` and stores the account (id "acc").
inline Account use_postfix_account(MailHarness& h, test::PostfixPeer& postfix, const test::DovecotUser& sender) {
    h.env.tls.anchors = *tls::TrustAnchors::from_pem(postfix.mailstore().ca_pem());
    tls::ConnectionContext smtp_ctx;
    smtp_ctx.anchors = *tls::TrustAnchors::from_pem(postfix.ca_pem());
    smtp_ctx.pins = std::make_shared<tls::MemoryPinStore>();
    smtp_ctx.lookup = test::answering_lookup("127.0.0.1");
    h.env.smtp = mail::SmtpEnvironment{h.loop.executor(), &system_clock(),
                                       std::make_shared<mail::TlsSmtpConnector>(smtp_ctx)};
    h.env.credentials = [pw = sender.password](Account) -> Task<Result<LoginSecret>> {
        co_return LoginSecret::password(pw);
    };
    Account a = h.account(postfix.mailstore().imaps_port());
    a.email = sender.name;
    a.smtp_host = test::PostfixPeer::host();
    a.smtp_port = postfix.submission_port();
    a.smtp_security = Security::Starttls;
    EXPECT_TRUE(storage::db_upsert_account(*h.db, a).ok());
    return a;
}

}  // namespace velta::commands::testing
