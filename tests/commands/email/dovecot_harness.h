#pragma once
// The mail command bodies against the shared Dovecot: a fresh user per
// harness, the Dovecot CA trusted, the user's password as every secret and
// the user's account stored under the harness's account id.

#include <string>

#include "mail_harness.h"
#include "support/dovecot_fixture.h"

namespace velta::commands::testing {

struct DovecotMailHarness : MailHarness {
    test::DovecotPeer& peer = test::DovecotPeer::shared();
    test::DovecotUser user;

    explicit DovecotMailHarness(const std::string& user_prefix) : user(peer.new_user(user_prefix)) {
        env.tls.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        env.credentials = [pw = user.password](Account) -> Task<Result<LoginSecret>> {
            co_return LoginSecret::password(pw);
        };
        Account a = account(peer.imaps_port());
        a.email = user.name;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
    }
};

}  // namespace velta::commands::testing
