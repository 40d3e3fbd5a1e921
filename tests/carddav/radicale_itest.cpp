// The contacts and CardDAV commands over the dispatcher against a real
// Radicale on 127.0.0.1, with the source passwords in GNOME Keyring on a
// private session bus: discovery from the root and from the well-known
// address, the first synchronisation, a change on the server, a book
// deleted there, a refused password and the removal of a source.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "http/http_client.h"
#include "json/parse.h"
#include "platform/secret_service_store.h"
#include "storage/storage_test_support.h"
#include "support/radicale_fixture.h"
#include "support/reply_capture.h"
#include "support/session_bus_environment.h"

namespace velta::commands {
namespace {

// Registered while the program's globals are initialised, so before main starts the tests; SetUp
// then checks that the bus is ready.
auto* const kBus = test::SessionBusEnvironment::add({.secret_service = true});

using test::RadicalePeer;
using test::RadicaleUser;
using test::ReplyCapture;
using Reply = ReplyCapture::Reply;

// vCard lines end in CRLF. The structured N field leaves the family name empty and puts the whole
// name in the given-name place.
std::string vcard(const std::string& uid, const std::string& fn, const std::string& email) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + fn + "\r\nN:;" + fn + ";;;\r\nEMAIL;TYPE=work:" +
           email + "\r\nEND:VCARD\r\n";
}

// The parser may hold an integer as signed or unsigned, so both are tried. A missing, null or
// non-integer value gives -1, which matches none of the expected counts, so the check fails
// cleanly.
std::int64_t number(const json::Value* v) {
    if (!v) return -1;
    if (auto* i = v->if_int()) return *i;
    if (auto* u = v->if_uint()) return static_cast<std::int64_t>(*u);
    return -1;
}

// The Radicale server is shared between tests, and a new user for each test keeps their books
// apart; every path therefore starts with that user's name. The language is saved at construction,
// before SetUp changes it.
struct RadicaleFixture : ::testing::Test {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    app::AppState* state = nullptr;
    std::shared_ptr<CredentialStore> keyring = std::make_shared<platform::SecretServiceStore>();
    RadicalePeer& radicale = RadicalePeer::shared();
    RadicaleUser user = radicale.new_user("ann");
    UiLanguage language_before = ui_language();

    void SetUp() override {
        // A failed assertion in SetUp skips the test body, but TearDown still runs and restores
        // the language.
        ASSERT_TRUE(kBus->ready());
        set_ui_language(UiLanguage::English);
        app::AppStateOptions options;
        // The application and the fixture hold the same store, so stored_password sees what the
        // commands wrote, and a test can change a password without going through a command.
        options.credentials = keyring;
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        options.http = env;
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        const std::string home = "/" + user.name + "/";
        // Dividing by 100 accepts any 2xx status, for instance 201 or 204. The first book gets a
        // display name and the second none, and together they hold three cards.
        ASSERT_EQ(radicale.make_book(user, home + "friends/", std::string("Friends")) / 100, 2);
        ASSERT_EQ(radicale.make_book(user, home + "work/", std::nullopt) / 100, 2);
        ASSERT_EQ(radicale.put_vcard(user, home + "friends/ann.vcf", vcard("ann", "Ann Friend", "ann.friend@example.org")) / 100, 2);
        ASSERT_EQ(radicale.put_vcard(user, home + "friends/bob.vcf", vcard("bob", "Bob Builder", "bob@example.org")) / 100, 2);
        ASSERT_EQ(radicale.put_vcard(user, home + "work/cat.vcf", vcard("cat", "Cat Colleague", "cat@work.example")) / 100, 2);
    }
    void TearDown() override { set_ui_language(language_before); }

    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture, std::nullopt);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
    // A refused or unreadable reply fails the test but returns a default value, so callers check
    // the type before they look up members.
    json::Value value(const Reply& r) {
        EXPECT_TRUE(r.ok) << r.json;
        auto v = json::parse(r.json);
        EXPECT_TRUE(v.ok()) << r.json;
        return v.ok() ? *v : json::Value();
    }
    std::string add_args(const std::string& url, const std::string& password) {
        return "{\"url\":" + test::json_string(url) + ",\"username\":" + test::json_string(user.name) +
               ",\"password\":" + test::json_string(password) + "}";
    }
    // Each hit becomes "email=name", with nothing after the sign when the name is null, so address
    // and shown name are compared in one step.
    std::vector<std::string> names(const std::string& q) {
        std::vector<std::string> out;
        json::Value found = value(answer("contacts_search", "{\"q\":" + test::json_string(q) + "}"));
        if (!found.is_array()) return out;
        for (const auto& c : found.as_array())
            out.push_back(c.find("email")->as_string() + "=" + (c.find("name")->is_null() ? "" : c.find("name")->as_string()));
        return out;
    }
    // An empty optional means the keyring has no entry; a failed read also returns one but fails
    // the test first.
    std::optional<std::string> stored_password(const std::string& id) {
        auto got = keyring->get(kCredentialService, "carddav-" + id);
        EXPECT_TRUE(got.ok());
        return got.ok() ? *got : std::nullopt;
    }
};

TEST_F(RadicaleFixture, AddSynchroniseAndRemove) {
    Reply added = answer("carddav_add", add_args(radicale.base_url() + "/", user.password));
    json::Value source = value(added);
    ASSERT_TRUE(source.is_object());
    const std::string id = source.find("id")->as_string();
    EXPECT_EQ(source.find("label")->as_string(), "127.0.0.1");  // two books: the host alone
    ASSERT_EQ(source.find("books")->as_array().size(), 2u);
    // Two cards from friends and one from work.
    EXPECT_EQ(number(source.find("lastCount")), 3);
    EXPECT_TRUE(source.find("lastError")->is_null());
    EXPECT_FALSE(source.find("lastSync")->is_null());
    EXPECT_EQ(stored_password(id), user.password);
    // The listing must repeat the text that carddav_add answered, byte for byte, so adding already
    // returns the state after the first synchronisation.
    EXPECT_EQ(answer("carddav_sources").json, "[" + added.json + "]");

    EXPECT_EQ(names("friend"), (std::vector<std::string>{"ann.friend@example.org=Ann Friend"}));
    EXPECT_EQ(names("cat"), (std::vector<std::string>{"cat@work.example=Cat Colleague"}));

    // A change on the server is picked up by the next synchronisation.
    const std::string home = "/" + user.name + "/";
    // The same path and UID replace Bob's card instead of adding one, so with Dan the count goes
    // from 3 to 4, not 5.
    ASSERT_EQ(radicale.put_vcard(user, home + "friends/bob.vcf", vcard("bob", "Robert Builder", "bob@example.org")) / 100, 2);
    ASSERT_EQ(radicale.put_vcard(user, home + "work/dan.vcf", vcard("dan", "Dan New", "dan@work.example")) / 100, 2);
    json::Value synced = value(answer("carddav_sync"));
    ASSERT_EQ(synced.as_array().size(), 1u);
    EXPECT_EQ(number(synced.as_array()[0].find("lastCount")), 4);
    EXPECT_EQ(names("builder"), (std::vector<std::string>{"bob@example.org=Robert Builder"}));
    EXPECT_EQ(names("dan@"), (std::vector<std::string>{"dan@work.example=Dan New"}));

    // A book deleted on the server: the 404 text, the previous book kept.
    ASSERT_EQ(radicale.remove(user, home + "work/") / 100, 2);
    synced = value(answer("carddav_sync"));
    // This refers into synced, so synced must not be assigned again while after is in use.
    const json::Value& after = synced.as_array()[0];
    EXPECT_EQ(after.find("lastError")->as_string(), "invalid: no address book at this address");
    // The failed book still counts with its earlier cards: two from friends and two kept from
    // work.
    EXPECT_EQ(number(after.find("lastCount")), 4);
    EXPECT_EQ(names("dan@").size(), 1u);

    // Removal: the credential and the contacts only this source held go.
    EXPECT_EQ(answer("carddav_remove", "{\"id\":" + test::json_string(id) + "}"), (Reply{true, "null"}));
    EXPECT_EQ(stored_password(id), std::nullopt);
    // All four addresses contain "example", either as example.org or as work.example, so one empty
    // answer covers them all.
    EXPECT_TRUE(names("example").empty());
    EXPECT_EQ(answer("carddav_sources"), (Reply{true, "[]"}));
}

TEST_F(RadicaleFixture, WellKnownAddressAndRefusedPasswords) {
    // Radicale answers the well-known address with a redirect on its own origin.
    json::Value source = value(answer("carddav_add", add_args(radicale.base_url() + "/.well-known/carddav", user.password)));
    ASSERT_TRUE(source.is_object());
    const std::string id = source.find("id")->as_string();
    // Discovery from the well-known address must reach the same two books and three cards as
    // discovery from the root.
    EXPECT_EQ(source.find("books")->as_array().size(), 2u);
    EXPECT_EQ(number(source.find("lastCount")), 3);

    // The stored password no longer matches: each synchronisation records the refusal.
    ASSERT_TRUE(keyring->set(kCredentialService, "carddav-" + id, "not-the-password").ok());
    // The keyring entry was overwritten directly, so the refusal shows that a synchronisation
    // reads the password from the store and not from a copy kept since the source was added.
    json::Value synced = value(answer("carddav_sync"));
    const json::Value& refused = synced.as_array()[0];
    EXPECT_EQ(refused.find("lastError")->as_string(), "invalid: username or password rejected by the contacts server");
    // A refused synchronisation records its error but keeps the earlier count and the contacts.
    EXPECT_EQ(number(refused.find("lastCount")), 3);
    EXPECT_EQ(names("friend").size(), 1u);

    // Adding with a wrong password stores nothing.
    Reply wrong = answer("carddav_add", add_args(radicale.base_url() + "/", "wrong"));
    EXPECT_EQ(wrong, (Reply{false, test::json_string("invalid: username or password rejected by the contacts server")}));
    // The one source left is the first; the refused attempt used the same server and user and
    // neither added a second nor replaced it.
    EXPECT_EQ(value(answer("carddav_sources")).as_array().size(), 1u);
    // Removing the source also deletes its password, so no entry stays behind in the keyring that
    // the tests of this program share.
    ASSERT_TRUE(answer("carddav_remove", "{\"id\":" + test::json_string(id) + "}").ok);
}

}  // namespace
}  // namespace velta::commands
