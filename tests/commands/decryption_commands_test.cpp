// The commands that open encrypted mail and report encryption coverage,
// over the dispatcher, with openssl-made S/MIME messages and a real gpg.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "support/gpg_homes.h"
#include "support/openssl_fixtures.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;
using corvane_test::GpgHomes;
using corvane_test::NoGpgOnPath;
using corvane_test::OpensslFixtures;

// Members are destroyed in reverse order: the app goes before the runtime it was built on, and the
// temporary directory that holds the database path goes last. Keep the declarations in this order.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    // Borrowed from the app, so it is not deleted here and is only usable while the app lives.
    app::AppState* state = nullptr;

    // The test opens the database itself and hands it to the startup state, so commands find it
    // ready without a startup sequence having run.
    Fixture() {
        app.manage(app::AppState::create(dir.path()));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
    }
    // Runs one command by name and blocks until its reply arrives. The two checks tell an unknown
    // command from one that never answered. They are EXPECT because ASSERT cannot be used in a
    // function that returns a value; without a reply the caller compares against an empty Reply
    // and fails there too.
    Reply answer(const std::string& name, const std::string& args) {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture, std::nullopt);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
    Reply decrypt_smime(const std::vector<std::uint8_t>& data, const std::string& from = "null") {
        return answer("decrypt_smime_mail", "{\"dataB64\":\"" + base64_encode(data) + "\",\"from\":" + from + "}");
    }
};

// gpg's default home is the one the commands use.
class GnupgHome {
public:
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv that follows.
    explicit GnupgHome(const std::string& home) {
        if (const char* old = std::getenv("GNUPGHOME")) old_ = old;
        ::setenv("GNUPGHOME", home.c_str(), 1);
    }
    // A variable that was unset before is removed again, not left as an empty string, which is why
    // old_ is optional.
    ~GnupgHome() {
        if (old_)
            ::setenv("GNUPGHOME", old_->c_str(), 1);
        else
            ::unsetenv("GNUPGHOME");
    }

private:
    std::optional<std::string> old_;
};

TEST(DecryptSmimeMail, AnswersMailOrTheReasonItDidNotOpen) {
    Fixture f;
    const auto& fx = OpensslFixtures::get();
    // This has to run before the import below, while no certificate is known. A mail that cannot
    // be opened is still a successful reply, with the reason in its error field.
    EXPECT_EQ(f.decrypt_smime(fx.bytes("enc_issuer.der")),
              (Reply{true, R"({"mail":null,"error":"noCertificate","detail":null})"}));

    const std::string p12 = base64_encode(fx.bytes("default.p12"));
    ASSERT_TRUE(f.answer("smime_import", "{\"p12B64\":\"" + p12 + "\",\"password\":\"secret\"}").ok);

    Reply opened = f.decrypt_smime(fx.bytes("enc_oaep256.der"), "\"alice@example.org\"");
    ASSERT_TRUE(opened.ok) << opened.json;
    EXPECT_NE(opened.json.find("\"bodyText\":\"Hello, signed world."), std::string::npos) << opened.json;
    // The mail opened and integrity is still false, so this flag does not say whether decryption
    // worked. The OpenPGP test below expects true.
    EXPECT_NE(opened.json.find("\"integrity\":false"), std::string::npos) << opened.json;
    EXPECT_NE(opened.json.find("\"error\":null"), std::string::npos) << opened.json;

    EXPECT_EQ(f.decrypt_smime({'n', 'o', 't', ' ', 'c', 'm', 's'}),
              (Reply{true, R"({"mail":null,"error":"malformed","detail":null})"}));
    // Only this reason comes with a detail, the name of the key scheme. The raw string has the
    // delimiter x because the text itself contains a closing parenthesis followed by a quote.
    EXPECT_EQ(f.decrypt_smime(fx.bytes("enc_ec.der")),
              (Reply{true, R"x({"mail":null,"error":"unsupported","detail":"ECDH (KeyAgreeRecipientInfo)"})x"}));

    // In a raw string the \n stays two characters, which JSON turns into a line feed inside the
    // base64. Without it, QUJD would decode to ABC; with it the argument is refused.
    Reply bad = f.answer("decrypt_smime_mail", R"({"dataB64":"QU\nJD"})");
    EXPECT_FALSE(bad.ok);
    // rfind with position 0 tests for a prefix. The leading quote is there because an error is a
    // bare JSON string.
    EXPECT_EQ(bad.json.rfind("\"invalid: ", 0), 0u) << bad.json;
}

TEST(EncryptionCoverage, BothSchemesForTheAccountAddress) {
    Fixture f;
    Account a;
    a.id = "acc";
    a.email = "alice@example.org";
    a.imap_host = "localhost";
    a.created_at = 1;
    ASSERT_TRUE(storage::db_upsert_account(*f.state->startup()->database(), a).ok());

    Reply unknown = f.answer("encryption_coverage", R"({"accountId":"nope","recipients":[]})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.json.rfind("\"database: ", 0), 0u) << unknown.json;

    {
        // The block limits how long gpg is hidden, since the second half needs it back.
        NoGpgOnPath no_gpg;
        // Three recipients shrink to one: the display name is dropped and the address lowercased,
        // the duplicate is merged, and "nope" is left out as it has no address.
        EXPECT_EQ(f.answer("encryption_coverage",
                           R"({"accountId":"acc","recipients":["Bob <BOB@x.org>","bob@x.org","nope"]})"),
                  (Reply{true, R"({"smime":{"available":true,"ownKey":false,"missing":["bob@x.org"]},)"
                               R"("openpgp":{"available":false,"ownKey":false,"missing":["bob@x.org"]}})"}));
    }
    auto& h = GpgHomes::get();
    GnupgHome home(h.main);
    // With gpg back, Carol's key is found for OpenPGP only, so she is missing under S/MIME alone.
    // The missing list keeps the order of the recipients.
    EXPECT_EQ(f.answer("encryption_coverage", R"({"accountId":"acc","recipients":["carol@example.org","bob@x.org"]})"),
              (Reply{true, R"({"smime":{"available":true,"ownKey":false,"missing":["carol@example.org","bob@x.org"]},)"
                           R"("openpgp":{"available":true,"ownKey":true,"missing":["bob@x.org"]}})"}));
}

TEST(DecryptOpenpgpMail, InlineAndPgpMimeAndTheFailureTexts) {
    Fixture f;
    auto& h = GpgHomes::get();
    GnupgHome home(h.main);
    // Without the inline flag the plaintext is read as a MIME entity, so it needs its own header
    // and blank line. The inline text further down is bare.
    const std::string entity = "Content-Type: text/plain; charset=utf-8\r\n\r\nMeet at noon.\r\n";
    const auto to_alice = h.gpg_bytes(h.main, "--trust-model always --encrypt -r alice@example.org",
                                      std::vector<std::uint8_t>(entity.begin(), entity.end()));
    const std::string text = "Inline secret.";
    const auto inline_msg = h.gpg_bytes(h.main, "--trust-model always --armor --encrypt -r alice@example.org",
                                        std::vector<std::uint8_t>(text.begin(), text.end()));
    // The main home can encrypt to Carol but holds no secret key for her, which gives the missing
    // key case.
    const auto to_carol = h.gpg_bytes(h.main, "--trust-model always --encrypt -r carol@example.org",
                                      std::vector<std::uint8_t>(entity.begin(), entity.end()));
    auto call = [&](const std::vector<std::uint8_t>& data, bool inline_block) {
        return f.answer("decrypt_openpgp_mail", "{\"dataB64\":\"" + base64_encode(data) + "\",\"inline\":" +
                                                    (inline_block ? "true" : "false") +
                                                    ",\"from\":\"alice@example.org\"}");
    };

    Reply mime = call(to_alice, false);
    ASSERT_TRUE(mime.ok) << mime.json;
    EXPECT_NE(mime.json.find("\"bodyText\":\"Meet at noon."), std::string::npos) << mime.json;
    EXPECT_NE(mime.json.find("\"integrity\":true"), std::string::npos) << mime.json;
    Reply in_text = call(inline_msg, true);
    ASSERT_TRUE(in_text.ok) << in_text.json;
    EXPECT_NE(in_text.json.find("\"bodyText\":\"Inline secret."), std::string::npos) << in_text.json;

    // One bit is flipped ten bytes from the end, with the length unchanged. The message is binary,
    // not armored, so the change lands in the encrypted data itself.
    auto tampered = to_alice;
    tampered[tampered.size() - 10] ^= 0x01;
    // The language is shared by the whole process. The ASSERT checks stand above this point,
    // because a failing one leaves the test and would skip the restore at the end.
    const UiLanguage before = ui_language();
    struct Case {
        UiLanguage lang;
        std::string tampered, no_key;
    };
    for (const Case& c : std::initializer_list<Case>{
             {UiLanguage::French, "Ce message chiffré a été modifié en chemin : il n'est pas affiché.",
              "Ce message est chiffré pour une clé qui n'est pas dans votre trousseau GnuPG."},
             {UiLanguage::English, "This encrypted message was tampered with in transit: it is not shown.",
              "This message is encrypted for a key that is not in your GnuPG keyring."},
             {UiLanguage::German, "Diese verschlüsselte Nachricht wurde unterwegs verändert: Sie wird nicht angezeigt.",
              "Diese Nachricht ist für einen Schlüssel verschlüsselt, der nicht in Ihrem GnuPG-Schlüsselbund ist."},
         }) {
        set_ui_language(c.lang);
        // The whole reply is compared: a failed check gives the message text only, with no
        // decrypted content.
        EXPECT_EQ(call(tampered, false), (Reply{false, test::json_string(c.tampered)}));
        EXPECT_EQ(call(to_carol, false), (Reply{false, test::json_string(c.no_key)}));
    }
    // The loop ends in German, so English is set again for the literal below.
    set_ui_language(UiLanguage::English);
    {
        NoGpgOnPath no_gpg;
        // The same message opened earlier, so the missing gpg is the only difference.
        EXPECT_EQ(call(to_alice, false), (Reply{false, "\"Decryption failed.\""}));
    }
    set_ui_language(before);
}

}  // namespace
}  // namespace velta::commands
