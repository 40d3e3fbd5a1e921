// What a connection test accepted, handed to the save of the account of the
// same address: the account's own pin keys, for its two servers, once.
#include <gtest/gtest.h>

#include "mail/tls/accepted_pins.h"
#include "mail/tls/pin_store.h"

namespace velta::tls {
namespace {

Account relaxed_account() {
    Account a;
    a.id = "acc-1";
    a.email = "me@example.test";
    a.imap_host = "mail.example.test";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.test";
    a.smtp_port = 587;
    a.allow_invalid_certs = true;
    return a;
}

std::map<std::string, std::string> tested() {
    return {{pin_key(kTestPinAccount, "mail.example.test", 993), "sha256:in"},
            {pin_key(kTestPinAccount, "smtp.example.test", 587), "sha256:out"},
            {pin_key(kTestPinAccount, "other.example.test", 993), "sha256:other"}};
}

TEST(AcceptedPins, TheSavedAccountTakesTheCertificatesOfItsOwnServersOnce) {
    AcceptedPins accepted;
    accepted.remember("me@example.test", tested());
    const Account a = relaxed_account();
    using Pins = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(accepted.take_for(a), (Pins{{"tls_pin:acc-1:mail.example.test:993", "sha256:in"},
                                          {"tls_pin:acc-1:smtp.example.test:587", "sha256:out"}}));
    EXPECT_TRUE(accepted.take_for(a).empty()) << "taken once";

    // One host for both sides on one port: one pin.
    Account same = a;
    same.smtp_host = same.imap_host;
    same.smtp_port = same.imap_port;
    accepted.remember("me@example.test", tested());
    EXPECT_EQ(accepted.take_for(same), (Pins{{"tls_pin:acc-1:mail.example.test:993", "sha256:in"}}));
}

TEST(AcceptedPins, NothingForAnotherAddressAStrictOrOAuthAccountOrAfterAnEmptyTest) {
    const Account a = relaxed_account();
    AcceptedPins accepted;
    accepted.remember("someone-else@example.test", tested());
    EXPECT_TRUE(accepted.take_for(a).empty());

    Account strict = a;
    strict.allow_invalid_certs = false;
    accepted.remember(a.email, tested());
    EXPECT_TRUE(accepted.take_for(strict).empty());
    EXPECT_TRUE(accepted.take_for(a).empty()) << "the strict save used them up";

    Account oauth = a;
    oauth.auth_method = AuthMethod::Oauth;
    accepted.remember(a.email, tested());
    EXPECT_TRUE(accepted.take_for(oauth).empty());

    // A later test that pinned nothing (no allowance, or no sign-in) forgets the earlier one.
    accepted.remember(a.email, tested());
    accepted.remember(a.email, {});
    EXPECT_TRUE(accepted.take_for(a).empty());
}

}  // namespace
}  // namespace velta::tls
