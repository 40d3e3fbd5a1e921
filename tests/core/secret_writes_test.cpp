// Secrets written ahead of their rows: what the keyring holds when the undo
// itself fails and when two saves of one entry meet.

#include "core/secret_writes.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/credential_store.h"
#include "core/memory_credential_store.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace velta {
namespace {

// A memory store with a hook before each call and writes that can be made
// to fail; a failing write may take the entry with it, as a store that
// replaces an item by deleting it first would.
class ScriptedStore final : public CredentialStore {
public:
    MemoryCredentialStore inner;
    std::function<void(std::string_view op, std::string_view secret)> before;
    int failing_sets = 0;
    bool failed_set_clears = false;

    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override {
        if (before) before("get", "");
        return inner.get(s, u);
    }
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        if (before) before("set", v);
        if (failing_sets > 0) {
            --failing_sets;
            if (failed_set_clears) (void)inner.remove(s, u);
            return AppError::keyring({KeyringError::Kind::PlatformFailure, "locked collection"});
        }
        return inner.set(s, u, v);
    }
    Result<> remove(std::string_view s, std::string_view u) override { return inner.remove(s, u); }
};

std::optional<std::string> held(CredentialStore& store) { return *store.get(kCredentialService, "acc"); }

TEST(SecretWrites, AnUndoThatFailsLeavesTheOldOrTheNewSecretAndSaysSo) {
    test::LogCapture& log = test::LogCapture::get();
    struct Case {
        const char* name;
        bool failed_set_clears;
        int failing_sets;  // of the undo's writes
    } cases[] = {
        {"the failed write leaves the entry", false, 1},
        {"the failed write takes the entry", true, 1},
        {"every write back fails", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStore store;
        ASSERT_TRUE(store.inner.set(kCredentialService, "acc", "old-password").ok());
        const std::size_t mark = log.mark();
        {
            SecretWrites writes(store);
            ASSERT_TRUE(writes.set("acc", "new-password").ok());
            store.failed_set_clears = c.failed_set_clears;
            store.failing_sets = c.failing_sets;
            writes.undo();
        }
        const auto now = held(store);
        ASSERT_TRUE(now) << "the keyring holds neither secret";
        EXPECT_TRUE(*now == "old-password" || *now == "new-password") << *now;
        const std::string logged = log.since(mark);
        EXPECT_NE(logged.find("secret de acc non rétabli"), std::string::npos) << logged;
        EXPECT_NE(logged.find(*now == "old-password" ? "l'ancien" : "le nouveau"), std::string::npos) << logged;
    }
}

// Two saves of one account: the second waits for the first's row, so the
// first one's undo cannot put back a secret over the second one's.
TEST(SecretWrites, TwoSavesOfOneEntryAreSerialised) {
    ScriptedStore store;
    ASSERT_TRUE(store.inner.set(kCredentialService, "acc", "p0").ok());
    const std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<bool> second_reached_the_store{false};
    store.before = [&](std::string_view, std::string_view) {
        if (std::this_thread::get_id() != test_thread) second_reached_the_store = true;
    };
    SecretWrites first(store);
    ASSERT_TRUE(first.set("acc", "p1").ok());
    std::thread second_save([&] {
        SecretWrites second(store);
        EXPECT_TRUE(second.set("acc", "p2").ok());
        second.keep();  // its row is written
    });
    // The second save either reaches the store or waits for the entry; no
    // clock decides which.
    (void)velta::test::eventually([&] { return second_reached_the_store || store.entry_locks().waiting() > 0; });
    EXPECT_FALSE(second_reached_the_store) << "the second save reached the store while the first one's row was pending";
    first.undo();  // the first one's row failed
    second_save.join();
    EXPECT_EQ(held(store), "p2");
    // The entry is free again for a later save.
    SecretWrites later(store);
    ASSERT_TRUE(later.set("acc", "p3").ok());
    later.keep();
    EXPECT_EQ(held(store), "p3");
}

}  // namespace
}  // namespace velta
