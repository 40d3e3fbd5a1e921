#pragma once
// The connection test of the account set-up: signs in to the incoming
// server, then to the outgoing one, with the typed address and password,
// before anything is saved. Needs no account, no stored secret and no
// database; a failing side is a field of the answer, never an error.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/mail_env.h"
#include "mail/tls/shown_certificates.h"
#include "records/account.h"

namespace velta::commands {

// The POP3 side (a sign-in and QUIT), handed in by whoever has a POP3 client.
using Pop3SignInTest = std::function<Task<Result<Unit>>(const MailEnv&, const Account&, const LoginSecret&)>;

// The saved account a test signs in again, where its pins are and its own
// allowance: a refused certificate whose key is not the one it pinned for that
// server is reported as the change its watcher refused, with both keys. Until
// the person accepts a certificate (the request's allowance), each side meets
// what the account's own sign-in would: its pins under its allowance.
struct SigningInAgain {
    std::string account_id;
    std::shared_ptr<tls::PinStore> pins;
    bool allow_invalid_certs = false;
};

// With `shown`, the certificates each server's last test answered: a test
// under the allowance trusts only those, and its own answer replaces them.
Task<ConnectionTestResult> run_connection_test(MailEnv env, TestRequest req, Pop3SignInTest pop3,
                                               std::optional<SigningInAgain> again = std::nullopt,
                                               std::shared_ptr<tls::ShownCertificates> shown = nullptr);

// The POP3 side as the application runs it: sign-in, then QUIT, whose
// failure fails the side.
Task<Result<Unit>> pop3_sign_in_test(const MailEnv& env, const Account& account, const LoginSecret& secret);

Task<void> test_connection(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
