/*
 * Checks the path from a typed service URL to the access used for API calls: normalising the URL,
 * saving it, loading it back, and choosing a bearer from the stored key or the session. The
 * settings and access tests build their own SettingsFixture, and the steps inside such a test rely
 * on what earlier steps stored. The URL test changes the shared UI language and puts it back
 * through a guard. The last test stands apart and maps failed responses to a short error code.
 */
#include "api/api_settings.h"

#include <gtest/gtest.h>

#include "core/memory_credential_store.h"
#include "core/ui_language.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"

namespace velta::api {
namespace {

// The language is state shared beyond the test, so it is read when the guard is built and put back
// on scope exit, which also covers the early return of a failed ASSERT.
struct LanguageGuard {
    UiLanguage saved = ui_language();
    ~LanguageGuard() { set_ui_language(saved); }
};

TEST(ServiceUrl, NormalisedAsTypedOrRefusedInTheUiLanguage) {
    LanguageGuard guard;
    set_ui_language(UiLanguage::English);
    // Surrounding blanks and trailing slashes go, but letter case and a short form such as 127.1
    // stay as typed. The plain http rows all name the local machine; a public host over http is
    // refused below.
    const std::pair<const char*, const char*> accepted[] = {
        {"  https://api.example.org/base//  ", "https://api.example.org/base"},
        {"HTTP://LOCALHOST:8080/", "HTTP://LOCALHOST:8080"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"http://127.1", "http://127.1"},
    };
    for (auto [in, out] : accepted) {
        auto n = normalize_service_url(in, ServiceUrl::MailApi);
        ASSERT_TRUE(n.ok()) << in << ": " << n.error().text();
        EXPECT_EQ(*n, out);
    }
    struct Refused {
        const char* input;
        ServiceUrl service;
        UiLanguage lang;
        const char* text;
    };
    // Only the middle of the message follows the language: the "invalid: " prefix and the parser's
    // reason stay in English. The localhost.example row shows that a host merely starting with
    // localhost does not count as local.
    const Refused refused[] = {
        {"api.example.org", ServiceUrl::MailApi, UiLanguage::English, "invalid: invalid API URL: relative URL without a base"},
        {"api.example.org", ServiceUrl::MailApi, UiLanguage::French, "invalid: URL de l'API invalide : relative URL without a base"},
        {"api.example.org", ServiceUrl::Directory, UiLanguage::German, "invalid: ungültige Verzeichnis-URL: relative URL without a base"},
        {"ftp://api.example.org", ServiceUrl::MailApi, UiLanguage::English, "invalid: the API URL must be https://host"},
        {"ftp://api.example.org", ServiceUrl::Directory, UiLanguage::French, "invalid: l'URL de l'annuaire doit être en https://hôte"},
        {"ftp://api.example.org", ServiceUrl::MailApi, UiLanguage::German, "invalid: Die API-URL muss die Form https://host haben"},
        {"http://api.example.org", ServiceUrl::Directory, UiLanguage::English,
         "invalid: the directory URL must use https:// (encrypted connection)"},
        {"http://api.example.org", ServiceUrl::Directory, UiLanguage::French,
         "invalid: l'URL de l'annuaire doit être en https:// (connexion chiffrée)"},
        {"http://localhost.example", ServiceUrl::MailApi, UiLanguage::German,
         "invalid: Die API-URL muss https:// verwenden (verschlüsselte Verbindung)"},
        {"https://api.example.org:99999", ServiceUrl::MailApi, UiLanguage::English, "invalid: invalid API URL: invalid port number"},
    };
    for (const auto& r : refused) {
        set_ui_language(r.lang);
        auto n = normalize_service_url(r.input, r.service);
        ASSERT_FALSE(n.ok()) << r.input;
        EXPECT_EQ(n.error().text(), r.text);
    }
}

struct SettingsFixture {
    storage::testing::TempDir dir;
    // Declared after dir, so on teardown this handle is dropped before the directory object is
    // destroyed.
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());
    MemoryCredentialStore store;
};

TEST(ApiSettings, StoredBaseUrlAndKeyAsTheConfigurationReadsThem) {
    SettingsFixture f;
    auto config = load_api_settings(*f.db, f.store);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->base_url, default_api_base_url());
    EXPECT_FALSE(config->api_key);

    ASSERT_TRUE(save_api_base_url(*f.db, std::string("  https://api.example.org/v//  ")).ok());
    EXPECT_EQ(storage::db_get_setting(*f.db, kApiBaseUrlSetting).value(), std::optional<std::string>("https://api.example.org/v"));
    auto refused = save_api_base_url(*f.db, std::string("http://api.example.org"));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(storage::db_get_setting(*f.db, kApiBaseUrlSetting).value(), std::optional<std::string>("https://api.example.org/v"))
        << "a refused URL leaves the setting";
    // No value and blanks alone are both accepted and stored as an empty string, which loading
    // then reads as the default URL.
    for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
        ASSERT_TRUE(save_api_base_url(*f.db, blank).ok());
        EXPECT_EQ(storage::db_get_setting(*f.db, kApiBaseUrlSetting).value(), std::optional<std::string>(""));
        EXPECT_EQ(load_api_settings(*f.db, f.store)->base_url, default_api_base_url());
    }

    // Written by another writer: a plain http public host falls back silently.
    ASSERT_TRUE(storage::db_set_setting(*f.db, kApiBaseUrlSetting, "http://api.example.org").ok());
    EXPECT_EQ(load_api_settings(*f.db, f.store)->base_url, default_api_base_url());
    ASSERT_TRUE(f.store.set(kCredentialService, kMailApiKeyUser, "").ok());
    EXPECT_FALSE(load_api_settings(*f.db, f.store)->api_key) << "an empty stored key is no key";
    // The key is kept as it is: " k " comes back with its spaces, and only the empty one above
    // counted as missing.
    ASSERT_TRUE(f.store.set(kCredentialService, kMailApiKeyUser, " k ").ok());
    EXPECT_EQ(load_api_settings(*f.db, f.store)->api_key, std::optional<std::string>(" k "));
}

TEST(ApiAccess, TheKeyElseTheSessionElseNoBearer) {
    SettingsFixture f;
    // Written without save_api_base_url, so the slashes are really stored and have to be stripped
    // on reading.
    ASSERT_TRUE(storage::db_set_setting(*f.db, kApiBaseUrlSetting, "https://api.example.org//").ok());
    const SessionTokenSource signed_out = [] { return Result<std::optional<std::string>>(std::nullopt); };
    const SessionTokenSource signed_in = [] { return Result<std::optional<std::string>>(std::string("session-1")); };
    const SessionTokenSource broken = [] { return Result<std::optional<std::string>>(AppError::database("locked")); };
    // Also checks that the access itself loads, so a failing session source costs the bearer but
    // not the whole result.
    auto bearer = [&](const SessionTokenSource& s) {
        auto a = api_load_access(*f.db, f.store, s);
        EXPECT_TRUE(a.ok());
        EXPECT_EQ(a->base_url, "https://api.example.org");
        return a->bearer;
    };
    EXPECT_EQ(bearer(signed_out), std::nullopt);
    EXPECT_EQ(bearer(broken), std::nullopt) << "a failed directory configuration is dropped";
    EXPECT_EQ(bearer(signed_in), std::optional<std::string>("session-1"));
    // The same signed-in source has just given session-1; once a key is stored, the key wins.
    ASSERT_TRUE(f.store.set(kCredentialService, kMailApiKeyUser, "key-1").ok());
    EXPECT_EQ(bearer(signed_in), std::optional<std::string>("key-1"));
}

TEST(ApiErrorCode, TheServicesCodeElseTheStatus) {
    // The code comes from a JSON object with a single string member named error. A number, a
    // repeated member or text after the object falls back to http_ plus the status, while
    // whitespace around the object is allowed.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"error":"not_found"})", "not_found"},
        {R"({"detail":"x","error":"quota"})", "quota"},
        {"", "http_404"},
        {"<html><body>Not Found</body></html>", "http_404"},
        {R"({"message":"nope"})", "http_404"},
        {R"({"error":7})", "http_404"},
        {R"({"error":"a","error":"b"})", "http_404"},
        {R"({"error":"a"} trailing)", "http_404"},
        {" {\"error\":\"spaced\"}\n", "spaced"},
    };
    for (auto [body, code] : cases) {
        http::Response r;
        r.status = 404;
        r.body = body;
        EXPECT_EQ(api_error_code(r), code) << body;
    }
    // A transport error can carry a status too: reading the body failed, but with 503 set the code
    // is http_503.
    http::HttpError lost{http::HttpError::Stage::Body, "response body too large"};
    lost.status = 503;
    EXPECT_EQ(api_error_code(lost), "http_503");
}

}  // namespace
}  // namespace velta::api
