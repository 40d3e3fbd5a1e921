// Decryption on demand with the stored identities: a verified signer found
// inside is kept as a correspondent, and is then covered for encryption.
#include <gtest/gtest.h>

#include "mail/security/outgoing_encryption.h"
#include "mail/security/smime_decrypt_body.h"
#include "mail/security/trust_anchors.h"
#include "storage/db/smime.h"
#include "storage/storage_test_support.h"
#include "support/openssl_fixtures.h"
#include "support/gpg_homes.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::mail {
namespace {

using corvane_test::OpensslFixtures;
using B = std::vector<std::uint8_t>;

const OpensslFixtures& fx() {
    // The lambda runs once, when the static is first initialised, so both openssl commands run on
    // the first call and later calls return the same shared fixture object. The second command
    // reads what the first one wrote, so their order matters.
    static const OpensslFixtures& f = []() -> const OpensslFixtures& {
        const auto& base = OpensslFixtures::get();
        // Signed with the content inside (application/pkcs7-mime), then enveloped.
        base.openssl("cms -sign -nodetach -in msg.txt -signer alice.pem -inkey alice.key -certfile int_email.pem "
                     "-md sha256 -out body_opaque.eml");
        // Enveloped for alice.pem, the certificate that also signed. One stored identity is
        // therefore enough to open the mail, and the signer found inside is alice herself.
        base.openssl("cms -encrypt -binary -in body_opaque.eml -outform DER -out body_opaque.der -aes256 alice.pem");
        return base;
    }();
    return f;
}

// The real backend, with the test root trusted.
class TestRootBackend final : public SecurityBackend {
public:
    // Everything but the signature check is forwarded to this backend, so the test runs the
    // production code with a single substitution.
    TestRootBackend() : real_(real_security_backend()) {}
    SmimeVerification smime_verify_signed(ByteView signed_data, const std::optional<std::string>& sender,
                                          std::int64_t now) const override {
        // The qualifier is needed: inside the class the plain name finds the member, which hides
        // the namespace function. No separate content is passed, so the content has to lie inside
        // signed_data.
        return mail::smime_verify_signed(std::nullopt, signed_data, sender, anchors(), now);
    }
    std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView der) const override {
        return real_->cms_enveloped_recipients(der);
    }
    UnsignedContent cms_unsigned_content(ByteView der) const override { return real_->cms_unsigned_content(der); }
    Result<GpgReport> gpg_verify_detached(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const override {
        return real_->gpg_verify_detached(a, b);
    }
    Result<GpgDecrypted> gpg_decrypt(const GpgHome& home, std::span<const std::uint8_t> data) const override {
        return real_->gpg_decrypt(home, data);
    }
    std::optional<SignatureCheck> map_openpgp_result(const GpgReport& report,
                                                     const std::optional<std::string>& sender) const override {
        return real_->map_openpgp_result(report, sender);
    }

private:
    static const TrustAnchors& anchors() {
        // The bytes, the views over them and the anchors are all static and built in this order,
        // so nothing the anchors were built from goes away before they do.
        static const B root = fx().bytes("root.der");
        static const ByteView views[] = {root};
        static const TrustAnchors a(views);
        return a;
    }
    std::shared_ptr<const SecurityBackend> real_;
};

TEST(DecryptSmimeMailBody, KeepsAVerifiedSignerForLaterEncryption) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    DetailEnv env;
    env.security = std::make_shared<TestRootBackend>();
    const std::int64_t now = fx().made_at() + 600;

    // With no identity stored the call itself succeeds and the reason is in the value's error
    // field. A missing certificate is an answer for the user, not a failed Result.
    auto none = decrypt_smime_mail_body(*db, env, fx().bytes("body_opaque.der"), "alice@example.org", now);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->error, SmimeDecryptError::NoCertificate);

    const B key = fx().bytes("alice.p8");
    // From here on the same message can be opened. The key goes in as PKCS#8 and the certificate
    // as DER.
    ASSERT_TRUE(
        storage::db_save_smime_identity(*db, "alice", fx().bytes("alice.der"), SecretBytes(key.data(), key.size()), now)
            .ok());
    // Stays alive to the end of the test, so both coverage calls below run under the same
    // conditions and differ just in what the database holds.
    corvane_test::NoGpgOnPath no_gpg;
    const std::vector<std::string> alice = {"Alice <alice@example.org>"};
    // Alice's own identity is stored by now and she is still reported missing: an identity with a
    // private key does not count as a correspondent's certificate. The address is taken out of the
    // "Alice <...>" form.
    EXPECT_EQ(encryption_coverage_body(*db, "me@example.org", alice, std::nullopt, now)->smime.missing,
              std::vector<std::string>{"alice@example.org"});

    // Without a sender nothing is kept.
    auto anonymous = decrypt_smime_mail_body(*db, env, fx().bytes("body_opaque.der"), std::nullopt, now);
    // The mail must have opened, otherwise the empty lookup below would prove nothing about the
    // missing sender.
    ASSERT_TRUE(anonymous.ok() && anonymous->mail);
    EXPECT_FALSE(storage::db_smime_peer_cert_valid_at(*db, "alice@example.org", now)->has_value());

    auto opened = decrypt_smime_mail_body(*db, env, fx().bytes("body_opaque.der"), "alice@example.org", now);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened->mail) << static_cast<int>(*opened->error);
    ASSERT_TRUE(opened->mail->signature);
    EXPECT_EQ(opened->mail->signature->status, SigStatus::Verified);
    EXPECT_TRUE(opened->mail->integrity);
    // value_or turns a missing certificate into empty bytes, so the test fails with a comparison
    // instead of reading an empty optional.
    EXPECT_EQ(storage::db_smime_peer_cert_valid_at(*db, "alice@example.org", now)->value_or(B{}),
              fx().bytes("alice.der"));
    // The same question as before the decryption, now with nobody missing: the certificate kept a
    // moment ago is what covers alice.
    EXPECT_EQ(encryption_coverage_body(*db, "me@example.org", alice, std::nullopt, now)->smime.missing,
              std::vector<std::string>{});
}

}  // namespace
}  // namespace velta::mail
