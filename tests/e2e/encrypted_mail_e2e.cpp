// Opening encrypted mail in the real window: openssl-made S/MIME messages
// (CBC, GCM, OAEP) and the failure codes of the kinds we do not open, and an
// OpenPGP message for a key the window's keyring does not hold; the
// composer's coverage question for an account with an own identity.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base64.h"
#include "support/corvane_window.h"
#include "support/gpg_homes.h"
#include "support/openssl_fixtures.h"
#include "support/patience.h"

using corvane_test::GpgHomes;
using corvane_test::OpensslFixtures;
using nlohmann::json;

namespace encrypted_mail_e2e {
namespace {

// Drives one shared application window by named commands and compares its JSON answers. The suite
// setup makes the extra message files, then starts the window; SetUp stops each case when there is
// none to drive. Imported certificates, the saved account and the language live in that window, so
// what one case changes is there for the cases after it.
auto* const kBus = corvane_test::window_bus();

class EncryptedMailE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        const auto& fx = OpensslFixtures::get();  // made before the window's time starts counting
        fx.openssl("cms -encrypt -binary -in msg.txt -outform DER -out e2e_gcm.der -aes-256-gcm alice.pem");
        // Encrypted to a shared secret key and no certificate, so the message's one recipient
        // entry is a KEKRecipientInfo, which the first case expects back as the detail.
        fx.openssl("cms -encrypt -binary -in msg.txt -outform DER -out e2e_kek.der -aes256 "
                   "-secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 0102");
        GpgHomes::get();
        auto started = corvane_test::CorvaneWindow::start("encrypted_mail_e2e");
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        // The wait starts counting after the window has started. Running out of patience ends the
        // loop without failing the suite.
        const auto until = std::chrono::steady_clock::now() + velta::test::kPatience;
        while (window && !window->log_contains("appel : get_accounts\n") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void TearDownTestSuite() {
        // Outside a running suite GoogleTest returns null here; finish() then gets true, the same
        // as after a failed case.
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
    }
    void SetUp() override {
        // The skip comes first: a start that was skipped may leave no window, and the assertion
        // below would report that as a failure.
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }
    static json invoke(const std::string& cmd, const json& args = json::object()) { return window->invoke(cmd, args); }
    // Returns the whole answer. A mail that cannot be opened still has "ok" true here, with the
    // reason in value.error.
    static json decrypt(const std::string& file) {
        return invoke("decrypt_smime_mail", {{"dataB64", velta::base64_encode(OpensslFixtures::get().bytes(file))},
                                             {"from", "alice@example.org"}});
    }
};

TEST_F(EncryptedMailE2e, DecryptSmimeMail) {
    // Has to run before the import below: the same file opens in the loop once the key is there.
    EXPECT_EQ(decrypt("enc_issuer.der"),
              json({{"ok", true}, {"value", {{"mail", nullptr}, {"error", "noCertificate"}, {"detail", nullptr}}}}));
    const std::string p12 = velta::base64_encode(OpensslFixtures::get().bytes("default.p12"));
    ASSERT_EQ(invoke("smime_import", {{"p12B64", p12}, {"password", "secret"}})["ok"], true);

    // The flag follows the content cipher: GCM carries an authentication tag, CBC has none. OAEP
    // only changes how the content key is wrapped, so that file also expects false.
    for (auto [file, integrity] : {std::pair{"enc_issuer.der", false}, std::pair{"e2e_gcm.der", true},
                                   std::pair{"enc_oaep256.der", false}}) {
        json r = decrypt(file);
        ASSERT_EQ(r["ok"], true) << file << " " << r.dump();
        ASSERT_TRUE(r["value"]["mail"].is_object()) << file << " " << r.dump();
        EXPECT_NE(r["value"]["mail"]["bodyText"].get<std::string>().find("Hello, signed world."), std::string::npos);
        EXPECT_EQ(r["value"]["mail"]["integrity"], integrity) << file;
    }
    EXPECT_EQ(decrypt("e2e_kek.der")["value"],
              json({{"mail", nullptr}, {"error", "unsupported"}, {"detail", "KEKRecipientInfo"}}));
    EXPECT_EQ(decrypt("enc_ec.der")["value"],
              json({{"mail", nullptr}, {"error", "unsupported"}, {"detail", "ECDH (KeyAgreeRecipientInfo)"}}));
    EXPECT_EQ(decrypt("sig_alice.der")["value"], json({{"mail", nullptr}, {"error", "malformed"}, {"detail", nullptr}}));
}

TEST_F(EncryptedMailE2e, DecryptOpenpgpMailForAnotherKey) {
    auto& h = GpgHomes::get();
    const std::string text = "Content-Type: text/plain\r\n\r\nnot for this keyring\r\n";
    // Without "always", gpg would not encrypt unattended to a key it has no trust path for.
    const auto data = h.gpg_bytes(h.main, "--trust-model always --encrypt -r carol@example.org",
                                  std::vector<std::uint8_t>(text.begin(), text.end()));
    // The error is compared as a translated sentence, so the language must be fixed first.
    ASSERT_EQ(invoke("set_ui_language", {{"code", "en"}})["ok"], true);
    // EXPECT rather than ASSERT, so a mismatch still reaches the line that switches the shared
    // window to French.
    EXPECT_EQ(invoke("decrypt_openpgp_mail", {{"dataB64", velta::base64_encode(data)}, {"inline", false}}),
              json({{"ok", false}, {"error", "This message is encrypted for a key that is not in your GnuPG keyring."}}));
    invoke("set_ui_language", {{"code", "fr"}});
}

TEST_F(EncryptedMailE2e, EncryptionCoverage) {
    const json account = {{"id", ""},           {"email", "alice@example.org"}, {"displayName", nullptr},
                          {"imapHost", "127.0.0.1"}, {"imapPort", 9},           {"imapSecurity", "ssl"},
                          {"smtpHost", "127.0.0.1"}, {"smtpPort", 9},           {"smtpSecurity", "ssl"},
                          {"color", nullptr},        {"createdAt", 0}};
    json saved = invoke("save_account", {{"req", {{"account", account}, {"password", "pw"}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const std::string p12 = velta::base64_encode(OpensslFixtures::get().bytes("default.p12"));
    // Imported again so that this case also passes when run alone; after the first case, a
    // repeated import must still answer ok.
    ASSERT_EQ(invoke("smime_import", {{"p12B64", p12}, {"password", "secret"}})["ok"], true);

    json c = invoke("encryption_coverage", {{"accountId", saved["value"]["id"]},
                                            {"recipients", {"Plain <PLAIN@example.org>", "alice@example.org", "x"}}});
    ASSERT_EQ(c["ok"], true) << c.dump();
    EXPECT_EQ(c["value"]["smime"], json({{"available", true}, {"ownKey", true}, {"missing", {"plain@example.org"}}}));
    // The window's own keyring is empty.
    EXPECT_EQ(c["value"]["openpgp"], json({{"available", true},
                                           {"ownKey", false},
                                           {"missing", {"plain@example.org", "alice@example.org"}}}));
}

}  // namespace
}  // namespace encrypted_mail_e2e
