// The S/MIME identity commands in the real window: an openssl-made .p12 is
// imported, listed newest first and deleted; refusals answer in the three
// languages and store nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/base64.h"
#include "support/corvane_window.h"
#include "support/openssl_fixtures.h"
#include "support/patience.h"

using corvane_test::OpensslFixtures;
using nlohmann::json;

namespace smime_e2e {
namespace {

// Drives the S/MIME import, list and delete commands through one window shared by the whole suite.
// SetUpTestSuite starts that window or records why it could not, and SetUp turns the record into a
// skip or a failure before a test body runs. The tests send commands through invoke and compare
// the JSON replies with fingerprints that openssl prints for the same fixtures. Stored identities
// outlive a test, so the import test deletes what it added, and the refusal test's final empty
// list relies on that when both run in one process.
auto* const kBus = corvane_test::window_bus();

class SmimeE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        OpensslFixtures::get();  // made before the window's time starts counting
        auto started = corvane_test::CorvaneWindow::start("smime_e2e");
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        if (window) wait_for_the_page_language();
    }
    // The page's own boot tells the back end its language once the gate opens;
    // the refusal texts are checked per language only after that call, so it
    // cannot overtake the test's own.
    static void wait_for_the_page_language() {
        // Reaching the deadline only ends the loop: the tests still run, without the guarantee on
        // the language. The needles end in a newline so that a longer command name with the same
        // beginning does not match.
        const auto until = std::chrono::steady_clock::now() + velta::test::kPatience;
        while (!window->log_contains("appel : set_ui_language\n") || !window->log_contains("appel : get_accounts\n")) {
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // A null suite counts as a failure here, as does any failed test in it.
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
    }
    void SetUp() override {
        // The skip reason is looked at first, because a start that was skipped may leave no window
        // and the assertion would then report a failure.
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }
    static json invoke(const std::string& cmd, const json& args = json::object()) { return window->invoke(cmd, args); }
    static json import(const std::string& file, const std::string& password) {
        // The newline appended to the base64 text means that a successful import also shows a
        // trailing line break is accepted.
        return invoke("smime_import",
                      {{"p12B64", velta::base64_encode(OpensslFixtures::get().bytes(file)) + "\n"}, {"password", password}});
    }
    static std::string fingerprint(const std::string& pem) {
        const std::string printed = OpensslFixtures::get().openssl("x509 -in " + pem + " -noout -fingerprint -sha256");
        // openssl prints a label, "=", then the digest as colon-separated hex pairs: 32 bytes give
        // 64 digits and 31 colons, so 95 characters, which also leaves out the final newline.
        // Without an "=" npos + 1 wraps to 0 and the first 95 characters of the output come back.
        return printed.substr(printed.find('=') + 1, 95);
    }
};

TEST_F(SmimeE2e, ImportListAndDeleteIdentities) {
    json alice = import("default.p12", "secret");
    ASSERT_EQ(alice["ok"], true) << alice.dump();
    EXPECT_EQ(alice["value"]["fingerprint"], fingerprint("alice.pem"));
    EXPECT_EQ(alice["value"]["subject"], "alice");
    ASSERT_EQ(import("plain.p12", "secret")["ok"], true);

    json listed = invoke("smime_certificates");
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    // Asserted rather than expected, since both entries are indexed below.
    ASSERT_EQ(listed["value"].size(), 2u);
    // Newest first rests on import times in whole seconds: two imports within one
    // second tie, so only the two identities are checked here.
    std::set<std::string> both{listed["value"][0]["fingerprint"], listed["value"][1]["fingerprint"]};
    EXPECT_EQ(both, (std::set<std::string>{fingerprint("plain.pem"), fingerprint("alice.pem")}));

    EXPECT_EQ(invoke("smime_delete", {{"fingerprint", fingerprint("plain.pem")}}), json({{"ok", true}, {"value", nullptr}}));
    listed = invoke("smime_certificates");
    ASSERT_EQ(listed["value"].size(), 1u);
    EXPECT_EQ(listed["value"][0]["fingerprint"], fingerprint("alice.pem"));
    // Empties the store again for whichever test shares this window next.
    EXPECT_EQ(invoke("smime_delete", {{"fingerprint", fingerprint("alice.pem")}})["ok"], true);
}

TEST_F(SmimeE2e, RefusalsInEveryLanguageStoreNothing) {
    struct Case { const char* file; const char* password; const char* fr; const char* en; const char* de; };
    // The rows fail for different reasons: a readable file with the wrong password, the right
    // password on an unsupported key type, and a file that is no .p12 at all.
    const Case cases[] = {
        {"default.p12", "wrong", "Mot de passe incorrect pour ce fichier .p12.", "Wrong password for this .p12 file.",
         "Falsches Passwort für diese .p12-Datei."},
        {"ec.p12", "secret", "Seules les clés RSA sont prises en charge pour le déchiffrement S/MIME (clé ECDSA/ECDH).",
         "Only RSA keys are supported for S/MIME decryption (ECDSA/ECDH key).",
         "Für die S/MIME-Entschlüsselung werden nur RSA-Schlüssel unterstützt (ECDSA/ECDH-Schlüssel)."},
        {"msg.txt", "secret", "Fichier .p12 illisible.", "Unreadable .p12 file.", "Unlesbare .p12-Datei."},
    };
    for (const Case& c : cases) {
        for (auto [code, text] : {std::pair{"fr", c.fr}, std::pair{"en", c.en}, std::pair{"de", c.de}}) {
            // Set before the import because the refusal is worded in the language current at that
            // moment; three files in three languages make nine refusals.
            ASSERT_EQ(invoke("set_ui_language", {{"code", code}})["ok"], true);
            // Comparing the whole object also proves that a refusal carries no "value".
            EXPECT_EQ(import(c.file, c.password), json({{"ok", false}, {"error", text}})) << c.file << " " << code;
        }
    }
    EXPECT_EQ(invoke("smime_certificates"), json({{"ok", true}, {"value", json::array()}}));
    // The loop ends on German, and the window outlives this test.
    invoke("set_ui_language", {{"code", "fr"}});
}

}  // namespace
}  // namespace smime_e2e
