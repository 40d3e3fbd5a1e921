// The S/MIME identity commands over the dispatcher: import from openssl-made
// .p12 files, listing and deletion, and the refusals.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "storage/db/smime.h"
#include "storage/storage_test_support.h"
#include "support/openssl_fixtures.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;
using corvane_test::OpensslFixtures;

// Declaration order matters here: members are destroyed in reverse, so the app goes before the
// runtime it was built on, and the temporary directory goes last.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    app::AppState* state = nullptr;

    Fixture() {
        // The state has to be handed to the app before app.state() is read on the next line. The
        // database is then opened and filled in by hand, so these tests do not go through
        // setup_app.
        app.manage(app::AppState::create(dir.path()));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
    }
    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }
    // Takes args as finished JSON text, so callers escape their own values. Unlike a check on an
    // immediate reply, wait() lets the command finish elsewhere. A missing answer is reported
    // under the command's name and yields a default Reply, so the test carries on.
    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture, std::nullopt);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
    // The base64 text ends with a line break (a JSON escape), as a pasted file does.
    Reply import(const std::string& file, const std::string& password) {
        const std::string b64 = base64_encode(OpensslFixtures::get().bytes(file));
        // The password goes through json_string, which adds the quotes and escapes. The base64
        // text can be inserted as it is, since its alphabet has no quote or backslash.
        return answer("smime_import", "{\"p12B64\":\"" + b64 + "\\n\",\"password\":" + test::json_string(password) + "}");
    }
    // Counts the rows in the database rather than the listing command's answer. A failed read
    // gives -1, so it cannot pass for an empty store.
    std::int64_t stored() {
        auto certs = storage::db_list_smime_identity_certs(*db());
        return certs.ok() ? static_cast<std::int64_t>(certs->size()) : -1;
    }
};

std::string fingerprint_of(const std::string& pem) {
    const std::string printed = OpensslFixtures::get().openssl("x509 -in " + pem + " -noout -fingerprint -sha256");
    // A SHA-256 fingerprint is 32 bytes, printed as 64 hex digits with 31 colons between them: 95
    // characters. Taking exactly that many after the '=' also drops the line break that ends the
    // output.
    return printed.substr(printed.find('=') + 1, 95);
}

TEST(SmimeCommands, ImportListDelete) {
    Fixture f;
    EXPECT_EQ(f.answer("smime_certificates"), (Reply{true, "[]"}));

    Reply alice = f.import("default.p12", "secret");
    ASSERT_TRUE(alice.ok) << alice.json;
    const std::string alice_fp = fingerprint_of("alice.pem");
    EXPECT_NE(alice.json.find("\"fingerprint\":\"" + alice_fp + "\""), std::string::npos) << alice.json;
    EXPECT_NE(alice.json.find("\"subject\":\"alice\""), std::string::npos) << alice.json;
    // The address keeps the letter case it has in the certificate; lowercasing it on import would
    // break this check.
    EXPECT_NE(alice.json.find("\"emails\":[\"Alice@Example.ORG\"]"), std::string::npos) << alice.json;

    // Both identities are listed. Their order (newest first) rests on import times in whole
    // seconds, so two imports within one second tie; the order is the store's to test.
    ASSERT_TRUE(f.import("plain.p12", "secret").ok);
    const std::string plain_fp = fingerprint_of("plain.pem");
    Reply listed = f.answer("smime_certificates");
    ASSERT_TRUE(listed.ok);
    EXPECT_NE(listed.json.find(plain_fp), std::string::npos) << listed.json;
    EXPECT_NE(listed.json.find(alice_fp), std::string::npos) << listed.json;
    EXPECT_EQ(f.stored(), 2);

    // Only the exact fingerprint deletes.
    std::string lower = alice_fp;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values.
    // Digits and colons pass through unchanged, so only the hex letters differ from the stored
    // fingerprint.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Deleting an unknown fingerprint still answers success with null, exactly like a real
    // deletion. Only the row count tells them apart: 2 here, 1 after the exact match.
    EXPECT_EQ(f.answer("smime_delete", "{\"fingerprint\":\"" + lower + "\"}"), (Reply{true, "null"}));
    EXPECT_EQ(f.stored(), 2);
    EXPECT_EQ(f.answer("smime_delete", "{\"fingerprint\":\"" + alice_fp + "\"}"), (Reply{true, "null"}));
    EXPECT_EQ(f.stored(), 1);
    listed = f.answer("smime_certificates");
    EXPECT_EQ(listed.json.find(alice_fp), std::string::npos);
    EXPECT_NE(listed.json.find(plain_fp), std::string::npos);

    // A stored certificate that no longer parses is left out of the list.
    ASSERT_TRUE(storage::db_save_smime_identity(*f.db(), "junk", storage::Bytes{1, 2, 3}, SecretBytes(storage::Bytes{1}), 1).ok());
    // The junk row was saved directly, past the import checks. One bad row must not fail the whole
    // listing: the plain identity is still returned.
    listed = f.answer("smime_certificates");
    ASSERT_TRUE(listed.ok);
    EXPECT_NE(listed.json.find(plain_fp), std::string::npos);
    EXPECT_EQ(listed.json.find("junk"), std::string::npos);
}

TEST(SmimeCommands, RefusalsStoreNothing) {
    Fixture f;
    // The interface language is global to the process, so it is saved here and put back after the
    // loop. The loop uses EXPECT and not ASSERT, since an early return would skip the restore and
    // leave later tests in German or another language.
    const UiLanguage before = ui_language();
    struct Case { const char* file; const char* password; const char* fr; const char* en; const char* de; };
    const Case cases[] = {
        {"default.p12", "wrong", "Mot de passe incorrect pour ce fichier .p12.", "Wrong password for this .p12 file.",
         "Falsches Passwort für diese .p12-Datei."},
        {"ec.p12", "secret", "Seules les clés RSA sont prises en charge pour le déchiffrement S/MIME (clé ECDSA/ECDH).",
         "Only RSA keys are supported for S/MIME decryption (ECDSA/ECDH key).",
         "Für die S/MIME-Entschlüsselung werden nur RSA-Schlüssel unterstützt (ECDSA/ECDH-Schlüssel)."},
        {"msg.txt", "secret", "Fichier .p12 illisible.", "Unreadable .p12 file.", "Unlesbare .p12-Datei."},
    };
    for (const Case& c : cases) {
        // Three files in three languages make nine refused imports. The language is set before
        // each one, and the reply must be the whole message as a JSON string.
        for (auto [lang, text] : {std::pair{UiLanguage::French, c.fr}, std::pair{UiLanguage::English, c.en},
                                  std::pair{UiLanguage::German, c.de}}) {
            set_ui_language(lang);
            EXPECT_EQ(f.import(c.file, c.password), (Reply{false, test::json_string(text)})) << c.file;
        }
    }
    set_ui_language(before);
    EXPECT_EQ(f.stored(), 0);

    // A line break inside the base64 text is refused before anything runs.
    const std::string b64 = base64_encode(OpensslFixtures::get().bytes("default.p12"));
    // The break falls after 8 characters, a multiple of 4, so both halves are made of complete
    // base64 groups and the line break alone is the reason for refusal. The same break at the very
    // end is accepted by the import helper's calls.
    Reply broken = f.answer("smime_import", "{\"p12B64\":\"" + b64.substr(0, 8) + "\\n" + b64.substr(8) +
                                                "\",\"password\":\"secret\"}");
    EXPECT_FALSE(broken.ok);
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // includes the opening quote of the JSON string.
    EXPECT_EQ(broken.json.rfind("\"invalid: ", 0), 0u) << broken.json;
    EXPECT_FALSE(f.answer("smime_import", R"({"p12B64":"AAAA"})").ok);  // no password
    EXPECT_EQ(f.stored(), 0);
}

}  // namespace
}  // namespace velta::commands
