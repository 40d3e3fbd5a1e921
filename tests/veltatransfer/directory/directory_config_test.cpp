// Loading the directory configuration from the settings, as every call does.

#include <gtest/gtest.h>

#include "core/memory_credential_store.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "veltatransfer/directory/directory_config.h"

namespace velta::veltatransfer {
namespace {

// Checks how DirectoryConfig::load turns stored settings into base URLs and a session token. The
// tests write raw settings through the fixture into a temporary database and load again after each
// write, so a changed setting must show in the next load. An accepted base comes back exactly as
// stored; trailing slashes are cut by the directory_base_url() and api_base_url() accessors.
constexpr std::string_view kBuiltIn = "https://directory.invalid";

struct ConfigFixture {
    storage::testing::TempDir dir;
    // Declared after dir, so this handle is released before the directory goes.
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());
    MemoryCredentialStore store;

    DirectoryConfig load() {
        auto c = DirectoryConfig::load(*db, store, kBuiltIn);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
        // A failed load marks the test as failed and yields an empty config, so callers compare
        // fields without dereferencing an error.
        return c.ok() ? *c : DirectoryConfig{};
    }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(storage::db_set_setting(*db, key, value).ok());
    }
};

TEST(DirectoryConfig, TheStoredDirectoryBaseIsUsedOnlyWhenAllowed) {
    ConfigFixture f;
    DirectoryConfig none = f.load();
    EXPECT_EQ(none.directory_base, kBuiltIn);
    EXPECT_EQ(none.session_token, std::nullopt);
    EXPECT_EQ(none.api_base_url(), "https://api.tarnwick.eu");

    const std::pair<const char*, std::string> cases[] = {
        {"https://dir.example.org///", "https://dir.example.org///"},
        {"http://dir.example.org", std::string(kBuiltIn)},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"http://127.0.0.2:9", "http://127.0.0.2:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"ftp://dir.example.org", std::string(kBuiltIn)},
        {"not a url", std::string(kBuiltIn)},
        {"///", std::string(kBuiltIn)},
        {"", std::string(kBuiltIn)},
    };
    for (const auto& [stored, base] : cases) {
        f.set(kDirectoryBaseUrlSetting, stored);
        EXPECT_EQ(f.load().directory_base, base) << stored;
    }
    f.set(kDirectoryBaseUrlSetting, "https://dir.example.org///");
    EXPECT_EQ(f.load().directory_base_url(), "https://dir.example.org");
    EXPECT_EQ((DirectoryConfig{"///", "//", std::nullopt}).directory_base_url(), "");
}

TEST(DirectoryConfig, SessionTokenAndAccountServiceBase) {
    ConfigFixture f;
    f.set(kDirectorySessionTokenSetting, "");
    EXPECT_EQ(f.load().session_token, std::nullopt) << "an empty token is signed out";
    f.set(kDirectorySessionTokenSetting, "s-1");
    EXPECT_EQ(f.load().session_token, std::optional<std::string>("s-1"));
    f.set("api_base_url", "http://127.0.0.1:4000//");
    const DirectoryConfig c = f.load();
    EXPECT_EQ(c.api_base, "http://127.0.0.1:4000//") << "kept as stored";
    EXPECT_EQ(c.api_base_url(), "http://127.0.0.1:4000");
}

}  // namespace
}  // namespace velta::veltatransfer
