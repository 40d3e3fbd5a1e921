// The Autocrypt key import over the dispatcher: a cached mail carrying its
// sender's key and the provider's Authentication-Results, real gpg in a
// throwaway default home.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "mail/security/pgp/key_listing.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/storage_test_support.h"
#include "support/gpg_homes.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using corvane_test::GpgHomes;
using corvane_test::shell;
using test::ReplyCapture;
using Reply = ReplyCapture::Reply;
using Bytes = std::vector<std::uint8_t>;

// The folded form a header carries: base64 broken into lines.
std::string folded_b64(const Bytes& key) {
    // A 100-character text becomes a line of 76 and one of 24, and CRLF plus a space follows the
    // last line too, so the import has to ignore white space inside the key data.
    const std::string flat = base64_encode(key);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n ";
    return out;
}

// DKIM and DMARC pass for example.org in all results built here, which leaves the authserv-id to
// decide whether they are believed.
AuthResults written_by(const std::string& authserv) {
    AuthResults r;
    r.authserv_id = authserv;
    r.dkim = "pass";
    r.dmarc = "pass";
    r.dmarc_from = "example.org";
    return r;
}

// Owns an app with one account and swaps the process-wide GNUPGHOME for its own directory while it
// lives. The commands and gpg_list_keys(std::nullopt, ...) then work on the same keyring, so a
// test can check what an import really stored. Two fixtures alive at once would share that
// variable and directory.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    app::AppState* state = nullptr;
    std::optional<std::string> saved_home;

    Fixture() {
        // The order matters: state exists once the AppState is managed, and db() works once
        // fill_database has handed over the open database.
        app.manage(app::AppState::create(dir.path()));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        // The account's IMAP host is imap.example.org.
        storage::testing::add_account(*db(), "a1");
        const std::string home = GpgHomes::get().root + "/ac";
        // Emptied for each fixture, so a key imported by an earlier test cannot turn an import
        // into a replacement question. gpg expects its home to be closed to other users, hence
        // mode 700.
        shell("rm -rf " + home + " && mkdir -m 700 " + home);
        if (const char* old = std::getenv("GNUPGHOME")) saved_home = old;
        ::setenv("GNUPGHOME", home.c_str(), 1);
    }
    ~Fixture() {
        // A variable that was not set before is removed again, since an empty GNUPGHOME is not the
        // same as none.
        if (saved_home) ::setenv("GNUPGHOME", saved_home->c_str(), 1);
        else ::unsetenv("GNUPGHOME");
    }
    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }

    // from is the sender of the mail, while the address inside key is what the Autocrypt header
    // claims; they are separate so that a test can make them differ.
    void seed(std::uint32_t uid, const std::string& from, const std::optional<AutocryptKey>& key,
              const std::optional<AuthResults>& auth) {
        EmailDetail d;
        d.uid = uid;
        d.folder = "INBOX";
        d.message_id = "<ac" + std::to_string(uid) + "@example.org>";
        d.from = EmailAddress{"Carol", from};
        d.subject = "hello";
        d.body_text = "text";
        d.meta.auth = auth;
        d.security = MailSecurity{};
        d.security->autocrypt = key;
        auto r = storage::db_upsert_cached_email(*db(), "a1", "INBOX", d);
        ASSERT_TRUE(r.ok()) << r.error().text();
    }
    void seed_key(std::uint32_t uid, const Bytes& key, const std::string& addr = "carol@example.org",
                  const std::optional<AuthResults>& auth = written_by("mx.example.org")) {
        seed(uid, "carol@example.org", AutocryptKey{addr, true, std::nullopt, folded_b64(key)}, auth);
    }

    Reply import(std::uint32_t uid, const std::string& replace = {}, const std::string& account = "a1") {
        // Built by concatenation without escaping, so the values must be free of quotes and
        // backslashes. An empty replace leaves the field out, as in a first request without any
        // agreement.
        std::string args = "{\"accountId\":\"" + account + "\",\"folder\":\"INBOX\",\"uid\":" + std::to_string(uid);
        if (!replace.empty()) args += ",\"replace\":\"" + replace + "\"";
        return answer(args + "}");
    }
    Reply answer(const std::string& args) {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call("import_autocrypt_key", args, capture, std::nullopt);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; a missing answer becomes an empty Reply.
        EXPECT_TRUE(dispatch_command(app, inv));
        auto r = capture->wait();
        EXPECT_TRUE(r) << "import_autocrypt_key did not answer";
        return r.value_or(Reply{});
    }
};

Reply imported(const std::string& fpr) { return {true, "{\"status\":\"imported\",\"fingerprint\":\"" + fpr + "\"}"}; }
// A refusal is a successful answer with a status; ok is false for errors such as an unknown mail
// or account.
Reply refused(const std::string& reason) { return {true, "{\"status\":\"refused\",\"reason\":\"" + reason + "\"}"}; }

TEST(AutocryptCommands, ImportsThenAsksBeforeReplacing) {
    auto& h = GpgHomes::get();
    Fixture f;
    const Bytes carol = h.gpg_bytes(h.side, "--export " + h.keys.carol, {});
    // Same address as carol's key but another fingerprint, made in a separate home so that the
    // keyring under test does not know it yet.
    const std::string new_fpr = h.make_key(h.root + "/an", "Carol New", "carol@example.org");
    const Bytes carol_new = h.gpg_bytes(h.root + "/an", "--export " + new_fpr, {});
    f.seed_key(1, carol);
    f.seed_key(2, carol_new);

    EXPECT_EQ(f.import(1), imported(h.keys.carol));
    EXPECT_EQ(mail::gpg_list_keys(std::nullopt, "carol@example.org", false), h.keys.carol);
    // The key already held comes in again without a question.
    EXPECT_EQ(f.import(1), imported(h.keys.carol));

    const Reply ask{true, "{\"status\":\"confirmReplace\",\"current\":\"" + h.keys.carol + "\",\"offered\":\"" +
                              new_fpr + "\"}"};
    EXPECT_EQ(f.import(2), ask);
    EXPECT_EQ(f.import(2, h.keys.alice), ask);  // agreement to another key lifts nothing
    EXPECT_EQ(mail::gpg_list_keys(std::nullopt, "carol@example.org", false), h.keys.carol);
    EXPECT_EQ(f.import(2, new_fpr), imported(new_fpr));
}

TEST(AutocryptCommands, RefusalsAndFailures) {
    auto& h = GpgHomes::get();
    Fixture f;
    const Bytes carol = h.gpg_bytes(h.side, "--export " + h.keys.carol, {});
    const Bytes secret = h.gpg_bytes(h.side, "--export-secret-keys " + h.keys.carol, {});
    // Public and secret packets in one blob: the address and the results are good, so the refusal
    // comes from the secret part.
    Bytes with_secret = carol;
    with_secret.insert(with_secret.end(), secret.begin(), secret.end());
    AuthResults no_authserv = written_by("x");
    no_authserv.authserv_id.reset();

    f.seed_key(10, carol, "carol@example.org", written_by("mx.other.net"));
    f.seed_key(11, carol, "carol@example.org", no_authserv);
    f.seed_key(12, carol, "carol@example.org", std::nullopt);
    f.seed(13, "carol@example.org", AutocryptKey{"carol@example.org", true, std::nullopt, "not base64 !!"},
           written_by("mx.example.org"));
    // Same broken data as uid 13 but with foreign results: notAuthenticated shows that the results
    // are judged before the key data is decoded.
    f.seed(14, "carol@example.org", AutocryptKey{"carol@example.org", true, std::nullopt, "not base64 !!"},
           written_by("mx.other.net"));
    f.seed(15, "carol@example.org", std::nullopt, written_by("mx.example.org"));
    f.seed_key(16, with_secret);
    f.seed_key(17, carol, "dave@example.org");
    // From and header agree on dave here, so what fails is the match with the address inside
    // carol's key.
    f.seed(18, "dave@example.org", AutocryptKey{"dave@example.org", true, std::nullopt, folded_b64(carol)},
           written_by("mx.example.org"));

    struct Case {
        const char* name;
        std::uint32_t uid;
        Reply want;
    };
    const Case cases[] = {
        {"results of another provider", 10, refused("notAuthenticated")},
        {"results without authserv-id on a non-microsoft host", 11, refused("notAuthenticated")},
        {"no results", 12, refused("notAuthenticated")},
        {"keydata not base64", 13, refused("malformed")},
        {"not base64 and untrusted", 14, refused("notAuthenticated")},
        {"no Autocrypt key", 15, refused("malformed")},
        {"secret-key packet", 16, refused("malformed")},
        {"header addr other than From", 17, refused("addressMismatch")},
        {"key of another sender", 18, refused("addressMismatch")},
        {"message not cached", 99, {false, "\"not found: message\""}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.import(c.uid), c.want) << c.name;
    EXPECT_EQ(mail::gpg_list_keys(std::nullopt, "carol@example.org", false), std::nullopt);

    // uid 10 would be refused for its results, so this error shows that the account is looked up
    // earlier.
    EXPECT_EQ(f.import(10, {}, "nobody"), (Reply{false, "\"database: Query returned no rows\""}));
    // Written by hand because import() takes an unsigned uid, which would turn -1 into 4294967295.
    const Reply bad_uid = f.answer("{\"accountId\":\"a1\",\"folder\":\"INBOX\",\"uid\":-1}");
    EXPECT_FALSE(bad_uid.ok);
    EXPECT_NE(bad_uid.json.find("invalid args `uid` for command `import_autocrypt_key`"), std::string::npos)
        << bad_uid.json;
}

}  // namespace
}  // namespace velta::commands
