// Per-user protection at rest: the wrapping key in the credential store, the
// key file when no store answers, and content that was never protected.

#include <sys/stat.h>

#include <gtest/gtest.h>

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
    EXPECT_EQ(again->protect("").value().size(), 4u + 12u + 16u);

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

}  // namespace
}  // namespace velta::platform
