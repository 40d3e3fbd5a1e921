// The program stops while an account is saved: the next start finds the
// account rows and the keyring as they were at that moment. No moment of a
// save leaves an account row without a secret to sign in with.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "json/convert.h"
#include "storage/db/accounts.h"

namespace velta::commands {
namespace {

using testing::AccountFixture;

// A memory keyring that runs a hook just before and just after each write:
// the moments a stop can fall between the save's writes.
class StoppableKeyring final : public CredentialStore {
public:
    MemoryCredentialStore inner;
    std::function<void()> at_each_write;

    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override { return inner.get(s, u); }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        if (at_each_write) at_each_write();
        auto r = inner.set(s, u, v);
        if (at_each_write) at_each_write();
        return r;
    }
    Result<> remove(std::string_view s, std::string_view u) override {
        if (at_each_write) at_each_write();
        auto r = inner.remove(s, u);
        if (at_each_write) at_each_write();
        return r;
    }
};

// What a start after the stop finds.
struct AtTheStop {
    bool row = false;
    std::optional<std::string> secret;
};

Account account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.email = "me@example.org";
    a.imap_host = "imap.example.org";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 465;
    return a;
}

std::string save_args(const Account& a, const std::string& password) {
    return R"({"req":{"account":)" + json::to_text(a) + R"(,"password":)" + json::to_text(password) + "}}";
}

TEST(AccountSave, AStopBetweenTheSecretAndTheRowLeavesASecretToSignInWith) {
    struct Case {
        const char* name;
        bool existing;  // saved before with "old-password"
    };
    for (const Case& c : {Case{"a new account", false}, Case{"an account's new password", true}}) {
        SCOPED_TRACE(c.name);
        auto keyring = std::make_shared<StoppableKeyring>();
        AccountFixture f(keyring);
        if (c.existing) {
            ASSERT_TRUE(f.answer("save_account", save_args(account("acc"), "old-password")).ok);
        }
        auto db = f.db();
        std::mutex mu;
        std::vector<AtTheStop> moments;
        keyring->at_each_write = [&] {
            AtTheStop now;
            now.row = storage::db_get_account(*db, "acc").value().has_value();
            now.secret = keyring->inner.get(kCredentialService, "acc").value();
            std::lock_guard lock(mu);
            moments.push_back(std::move(now));
        };
        auto saved = f.answer("save_account", save_args(account("acc"), "new-password"));
        ASSERT_TRUE(saved.ok) << saved.json;
        keyring->at_each_write = nullptr;
        ASSERT_FALSE(moments.empty());
        for (std::size_t i = 0; i < moments.size(); ++i) {
            SCOPED_TRACE(i);
            const AtTheStop& m = moments[i];
            if (!m.row) continue;  // no account to sign in to
            ASSERT_TRUE(m.secret) << "a stop here leaves the account without a secret";
            EXPECT_TRUE(*m.secret == "old-password" || *m.secret == "new-password") << *m.secret;
        }
    }
}

}  // namespace
}  // namespace velta::commands
