// An account's secret against what can come between its write and its row:
// the program stopping (the next start finds the account rows and the
// keyring as they were at that moment: no moment of a save leaves an account
// row without a secret to sign in with), and the account's deletion.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "core/secret_writes.h"
#include "json/convert.h"
#include "storage/db/accounts.h"
#include "support/reply_capture.h"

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

// A save of the account has written its secret and waits for its row when
// the account is deleted: the deletion's removal waits for the save, so the
// save's undo cannot bring back a deleted account's password.
TEST(AccountSave, ADeletionDuringASaveRemovesTheSecretAfterTheSavesUndo) {
    auto keyring = std::make_shared<StoppableKeyring>();
    AccountFixture f(keyring);
    ASSERT_TRUE(f.answer("save_account", save_args(account("acc"), "old-password")).ok);
    SecretWrites pending(*keyring);
    ASSERT_TRUE(pending.set("acc", "new-password").ok());
    const std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<bool> removal_reached_the_store{false};
    keyring->at_each_write = [&] {
        if (std::this_thread::get_id() != test_thread) removal_reached_the_store = true;
    };
    std::shared_ptr<test::ReplyCapture> capture;
    platform::Invocation call = test::make_call("delete_account", R"({"id":"acc"})", capture);
    ASSERT_TRUE(dispatch_command(f.app, call));
    // The removal reaches the store or waits for the entry; no clock decides.
    while (!removal_reached_the_store && keyring->entry_locks().waiting() == 0) std::this_thread::yield();
    pending.undo();  // the save's row failed
    auto deleted = capture->wait(std::chrono::seconds(20));
    ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->json : "no answer");
    keyring->at_each_write = nullptr;
    EXPECT_EQ(keyring->inner.get(kCredentialService, "acc").value(), std::nullopt)
        << "the deleted account's password came back";
}

}  // namespace
}  // namespace velta::commands
