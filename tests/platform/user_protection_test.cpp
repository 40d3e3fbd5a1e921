// Per-user protection at rest: the wrapping key in the credential store, the
// key file when no store answers, and content that was never protected.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/memory_credential_store.h"
#include "platform/user_protection.h"
#include "storage/storage_test_support.h"

namespace velta::platform {
namespace {

// A store whose every call fails, as when no Secret Service answers.
class SilentStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
        return AppError::secret_store("no Secret Service");
    }
    Result<> set(std::string_view, std::string_view, std::string_view) override {
        return AppError::secret_store("no Secret Service");
    }
    Result<> remove(std::string_view, std::string_view) override { return AppError::secret_store("no Secret Service"); }
};

// A Secret Service that can go away and come back; its entries stay.
class IntermittentStore final : public CredentialStore {
public:
    bool answering = true;
    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override {
        if (!answering) return AppError::secret_store("no Secret Service");
        return kept_.get(s, u);
    }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        if (!answering) return AppError::secret_store("no Secret Service");
        return kept_.set(s, u, v);
    }
    Result<> remove(std::string_view s, std::string_view u) override {
        if (!answering) return AppError::secret_store("no Secret Service");
        return kept_.remove(s, u);
    }

private:
    MemoryCredentialStore kept_;
};

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(UserProtection, SealsUnderTheStoredKeyAndOpensForTheSameUserOnly) {
    storage::testing::TempDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    auto p = make_user_protection(store, dir.path() / "k" / "key", nullptr);
    auto sealed = p->protect("secret token");
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->find("secret token"), std::string::npos);
    EXPECT_NE(p->protect("secret token").value(), sealed.value());  // a fresh nonce each time
    EXPECT_EQ(p->unprotect(sealed.value()), "secret token");
    EXPECT_TRUE(store->get(kCredentialService, kProtectionKeyUser).value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "k" / "key"));

    // Another process of the same user finds the same key.
    auto again = make_user_protection(store, dir.path() / "k" / "key", nullptr);
    EXPECT_EQ(again->unprotect(sealed.value()), "secret token");
    EXPECT_EQ(again->protect("").value().size(), 5u + 12u + 16u);

    // Plain, damaged, or another user's content does not open.
    EXPECT_FALSE(p->unprotect("{\"access_token\":\"a\"}"));
    std::string damaged = sealed.value();
    damaged[20] ^= 1;
    EXPECT_FALSE(p->unprotect(damaged));
    auto other = make_user_protection(std::make_shared<MemoryCredentialStore>(), dir.path() / "o" / "key", nullptr);
    EXPECT_FALSE(other->unprotect(sealed.value()));
}

TEST(UserProtection, WithoutASecretServiceTheKeyFileIsPrivate) {
    storage::testing::TempDir dir;
    const auto key = dir.path() / "keys" / "key";
    auto p = make_user_protection(std::make_shared<SilentStore>(), key, nullptr);
    EXPECT_FALSE(p->unprotect("CVP1............................"));  // no key yet, none made
    EXPECT_FALSE(std::filesystem::exists(key));
    auto sealed = p->protect("t");
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
    auto again = make_user_protection(std::make_shared<SilentStore>(), key, nullptr);
    EXPECT_EQ(again->unprotect(sealed.value()), "t");
}

// Each make_user_protection below is a run of the program.
TEST(UserProtection, ContentSealedUnderTheKeyFileOpensOnceTheStoreAnswersAndMovesToItAtTheNextWrite) {
    storage::testing::TempDir dir;
    const auto key_file = dir.path() / "keys" / "key";
    auto store = std::make_shared<IntermittentStore>();
    store->answering = false;
    auto offline = make_user_protection(store, key_file, nullptr);
    const auto first = offline->protect("token one");
    ASSERT_TRUE(first.ok());

    store->answering = true;
    auto online = make_user_protection(store, key_file, nullptr);
    EXPECT_EQ(online->unprotect(first.value()), "token one");
    EXPECT_EQ(offline->unprotect(first.value()), "token one");  // the keyring came back during that run
    const auto second = online->protect("token two");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(online->unprotect(second.value()), "token two");
    // Sealed under the store's key now: it opens without the key file.
    std::filesystem::remove(key_file);
    EXPECT_EQ(make_user_protection(store, key_file, nullptr)->unprotect(second.value()), "token two");
    EXPECT_FALSE(make_user_protection(store, key_file, nullptr)->unprotect(first.value()));
}

TEST(UserProtection, ContentWrittenWhileTheStoreWasAwayOpensWhenItIsBack) {
    storage::testing::TempDir dir;
    const auto key_file = dir.path() / "keys" / "key";
    auto store = std::make_shared<IntermittentStore>();
    const auto first = make_user_protection(store, key_file, nullptr)->protect("token one");
    ASSERT_TRUE(first.ok());

    store->answering = false;
    auto offline = make_user_protection(store, key_file, nullptr);
    EXPECT_FALSE(offline->unprotect(first.value()));  // its key is in the store alone
    const auto second = offline->protect("token two");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(offline->unprotect(second.value()), "token two");

    store->answering = true;
    auto online = make_user_protection(store, key_file, nullptr);
    EXPECT_EQ(online->unprotect(second.value()), "token two");
    EXPECT_EQ(online->unprotect(first.value()), "token one");
    const auto third = online->protect("token three");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(make_user_protection(store, dir.path() / "none" / "key", nullptr)->unprotect(third.value()),
              "token three");
    EXPECT_TRUE(std::filesystem::exists(key_file));  // kept: what it sealed may still be on disk
}

// Sealed before content named its key: AES-256-GCM under 32 bytes 0x11,
// nonce 12 bytes 0x22, over "legacy token".
constexpr std::string_view kLegacyHex =
    "435650312222222222222222222222227b926028a3b6bf2b8a54bb527d958ecbc4059c6faa0d20b4b5b81e44";
constexpr std::string_view kLegacyKeyHex = "1111111111111111111111111111111111111111111111111111111111111111";

TEST(UserProtection, ContentThatNamesNoKeyOpensUnderEitherKey) {
    std::string legacy;
    for (std::size_t i = 0; i < kLegacyHex.size(); i += 2)
        legacy.push_back(static_cast<char>(std::stoi(std::string(kLegacyHex.substr(i, 2)), nullptr, 16)));
    storage::testing::TempDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(store->set(kCredentialService, kProtectionKeyUser, kLegacyKeyHex).ok());
    EXPECT_EQ(make_user_protection(store, dir.path() / "a" / "key", nullptr)->unprotect(legacy), "legacy token");

    // Sealed under the key file, read while a store answers without a key.
    const auto key_file = dir.path() / "b" / "key";
    std::filesystem::create_directories(key_file.parent_path());
    std::ofstream(key_file) << kLegacyKeyHex;
    auto empty_store = std::make_shared<MemoryCredentialStore>();
    EXPECT_EQ(make_user_protection(empty_store, key_file, nullptr)->unprotect(legacy), "legacy token");
    EXPECT_FALSE(make_user_protection(empty_store, dir.path() / "c" / "key", nullptr)->unprotect(legacy));
}

}  // namespace
}  // namespace velta::platform
