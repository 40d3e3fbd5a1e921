/*
 * Sends get_api_settings and set_api_settings through the dispatcher and checks both the exact
 * JSON reply and what ends up in the database and the credential store. The base URL is a database
 * setting and the key is a keyring entry, so a test reads each from its own place rather than
 * relying on the reply. The last test skips the dispatcher: it writes account rows and asks
 * directly which of them count as Google accounts. Each test builds its own fixture, so no setting
 * or key carries over from one test to another.
 */
#include <gtest/gtest.h>

#include "api/api_settings.h"
#include "api/google_account.h"
#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"

namespace velta::commands {
namespace {

using testing::AccountFixture;
using testing::failed;
using testing::ok;
using testing::Reply;

struct ApiSettingsFixture : AccountFixture {
    // Shares ownership of the store the application uses, so tests can read entries or plant them
    // without going through a command.
    std::shared_ptr<MemoryCredentialStore> store;
    // Read during construction, so a test must build the fixture before it changes the language.
    // The destructor then restores it even when a failed ASSERT leaves the test early.
    UiLanguage saved_language = ui_language();
    explicit ApiSettingsFixture(std::shared_ptr<MemoryCredentialStore> s = std::make_shared<MemoryCredentialStore>())
        : AccountFixture(s), store(s) {}
    ~ApiSettingsFixture() { set_ui_language(saved_language); }
    std::optional<std::string> key() { return store->get(kCredentialService, kMailApiKeyUser).value(); }
    // nullopt means the setting was never written, while an empty string means it was reset to the
    // default.
    std::optional<std::string> stored_base() { return storage::db_get_setting(*db(), "api_base_url").value(); }
    // Replies are compared as text, so field order and spacing count. The base is inserted without
    // escaping and must contain nothing JSON would escape.
    std::string settings(const std::string& base, bool has_key) {
        return R"({"baseUrl":")" + base + R"(","defaultBaseUrl":")" + api::default_api_base_url() + R"(","hasKey":)" +
               (has_key ? "true" : "false") + "}";
    }
};

TEST(ApiSettingsCommands, BaseUrlsAreStoredAsTypedAndShownBack) {
    ApiSettingsFixture f;
    const std::string def = api::default_api_base_url();
    EXPECT_EQ(f.answer("get_api_settings"), ok(f.settings(def, false)));
    const std::pair<const char*, const char*> accepted[] = {
        {"  https://api.example.org/base//  ", "https://api.example.org/base"},
        {"HTTP://LOCALHOST:8080", "HTTP://LOCALHOST:8080"},
        {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
    };
    for (auto [in, stored] : accepted) {
        EXPECT_EQ(f.answer("set_api_settings", R"({"baseUrl":)" + test::json_string(in) + "}"), ok("null")) << in;
        EXPECT_EQ(f.stored_base(), std::optional<std::string>(stored));
        EXPECT_EQ(f.answer("get_api_settings"), ok(f.settings(stored, false)));
    }
    // The first blank replaces the loopback URL left by the loop above. Null, absent and all-space
    // values each store an empty string, which reads back as the default.
    for (const char* blank : {R"({"baseUrl":null})", "{}", R"({"baseUrl":"   "})"}) {
        EXPECT_EQ(f.answer("set_api_settings", blank), ok("null")) << blank;
        EXPECT_EQ(f.stored_base(), std::optional<std::string>(""));
        EXPECT_EQ(f.answer("get_api_settings"), ok(f.settings(def, false)));
    }
}

TEST(ApiSettingsCommands, ARefusedBaseUrlChangesNothing) {
    const struct {
        UiLanguage lang;
        const char* url;
        const char* text;
    } cases[] = {
        {UiLanguage::English, "http://api.example.org", "invalid: the API URL must use https:// (encrypted connection)"},
        {UiLanguage::French, "http://api.example.org", "invalid: l'URL de l'API doit être en https:// (connexion chiffrée)"},
        {UiLanguage::German, "http://api.example.org",
         "invalid: Die API-URL muss https:// verwenden (verschlüsselte Verbindung)"},
        {UiLanguage::English, "ftp://api.example.org", "invalid: the API URL must be https://host"},
        {UiLanguage::French, "ftp://api.example.org", "invalid: l'URL de l'API doit être en https://hôte"},
        {UiLanguage::German, "ftp://api.example.org", "invalid: Die API-URL muss die Form https://host haben"},
        {UiLanguage::English, "api.example.org", "invalid: invalid API URL: relative URL without a base"},
        {UiLanguage::French, "api.example.org", "invalid: URL de l'API invalide : relative URL without a base"},
        {UiLanguage::German, "api.example.org", "invalid: ungültige API-URL: relative URL without a base"},
    };
    for (const auto& c : cases) {
        ApiSettingsFixture f;
        // Both values differ from those in the request, so a key written before the URL is refused
        // would show up below.
        ASSERT_TRUE(f.store->set(kCredentialService, kMailApiKeyUser, "old").ok());
        ASSERT_TRUE(storage::db_set_setting(*f.db(), "api_base_url", "https://kept.example").ok());
        // Set after the fixture has saved the language and before the call, because the error text
        // follows the language in force.
        set_ui_language(c.lang);
        EXPECT_EQ(f.answer("set_api_settings", R"({"baseUrl":")" + std::string(c.url) + R"(","apiKey":"new"})"),
                  failed(c.text));
        EXPECT_EQ(f.key(), std::optional<std::string>("old"));
        EXPECT_EQ(f.stored_base(), std::optional<std::string>("https://kept.example"));
    }
    ApiSettingsFixture f;
    Reply typed = f.answer("set_api_settings", R"({"baseUrl":7})");
    EXPECT_FALSE(typed.ok);
    // Nothing was seeded here, so a refused request must leave the setting unwritten, not empty.
    EXPECT_EQ(f.stored_base(), std::nullopt);
}

TEST(ApiSettingsCommands, TheKeyIsTrimmedDeletedOrLeftAndNeverShown) {
    ApiSettingsFixture f;
    EXPECT_EQ(f.answer("set_api_settings", R"({"apiKey":"  sekret-1  "})"), ok("null"));
    EXPECT_EQ(f.key(), std::optional<std::string>("sekret-1"));
    Reply shown = f.answer("get_api_settings");
    EXPECT_EQ(shown, ok(f.settings(api::default_api_base_url(), true)));
    EXPECT_EQ(shown.json.find("sekret"), std::string::npos);

    EXPECT_EQ(f.answer("set_api_settings", R"({"baseUrl":"https://a.example"})"), ok("null"));
    EXPECT_EQ(f.key(), std::optional<std::string>("sekret-1")) << "an absent key is left alone";
    // Null acts like an absent key; only a blank string deletes the stored one.
    EXPECT_EQ(f.answer("set_api_settings", R"({"apiKey":null})"), ok("null"));
    EXPECT_EQ(f.key(), std::optional<std::string>("sekret-1"));
    EXPECT_EQ(f.answer("set_api_settings", R"({"apiKey":"   "})"), ok("null"));
    EXPECT_EQ(f.key(), std::nullopt);
    EXPECT_EQ(f.answer("set_api_settings", R"({"apiKey":""})"), ok("null")) << "deleting no key succeeds";

    // Planted directly, since the command treats an empty key as a deletion and would leave no
    // entry to test.
    ASSERT_TRUE(f.store->set(kCredentialService, kMailApiKeyUser, "").ok());
    // Every call above without a base URL reset it to the default.
    EXPECT_EQ(f.answer("get_api_settings"), ok(f.settings(api::default_api_base_url(), false))) << "an empty key is no key";
}

TEST(GoogleAccount, OAuthWithGoogleOrUnreadableAccounts) {
    ApiSettingsFixture f;
    auto save = [&](std::string id, AuthMethod method, std::optional<std::string> provider) {
        Account a;
        a.id = id;
        a.email = id + "@example.org";
        a.auth_method = method;
        a.provider = std::move(provider);
        ASSERT_TRUE(storage::db_save_account(*f.db(), a, true).ok());
    };
    save("g", AuthMethod::Oauth, "google");
    save("m", AuthMethod::Oauth, "microsoft");
    save("p", AuthMethod::Password, "google");
    // Differs from the first account only in letter case, in both id and provider. The ids must
    // stay separate rows, or this save would overwrite "g" and fail its check.
    save("G", AuthMethod::Oauth, "Google");
    EXPECT_TRUE(api::is_google_account(*f.db(), "g"));
    // An id with no row counts as Google, whereas a row that can be read must have both OAuth and
    // the exact provider "google".
    EXPECT_TRUE(api::is_google_account(*f.db(), "unknown"));
    EXPECT_FALSE(api::is_google_account(*f.db(), "m"));
    EXPECT_FALSE(api::is_google_account(*f.db(), "p"));
    EXPECT_FALSE(api::is_google_account(*f.db(), "G"));
}

}  // namespace
}  // namespace velta::commands
