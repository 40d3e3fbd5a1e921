// The stand-in's runner, as a developer starts it: every call of the
// directory client succeeds from settings that hold the URLs it prints.

#include <gtest/gtest.h>

#include <sstream>

#include "core/memory_credential_store.h"
#include "core/task_strand.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/child_process.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/directory_fixture.h"
#include "veltatransfer/directory/key_backup.h"
#include "veltatransfer/directory/link_status.h"
#include "veltatransfer/directory/pending_pairings.h"
#include "veltatransfer/directory/verification.h"

namespace velta::veltatransfer {
namespace {

using namespace std::chrono_literals;
using testing::failure_text;

std::map<std::string, std::string> printed_settings(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them. Lines without one
        // are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

TEST(FakeServicesRunner, EveryCallSucceedsFromTheSettingsItPrints) {
    storage::testing::TempDir dir;
    const std::string out = (dir.path() / "runner.out").string();
    auto runner = corvane_test::ChildProcess::spawn({std::string(CORVANE_BINARY_DIR) + "/tests/corvane_fake_services"},
                                                    {}, out);
    ASSERT_TRUE(runner);
    std::map<std::string, std::string> printed;
    // The child writes its output while the test reads it, so the file is parsed afresh on each
    // poll until three settings are there, for at most ten seconds.
    ASSERT_TRUE(corvane_test::wait_until(
        [&] {
            printed = printed_settings(corvane_test::read_file(out));
            return printed.size() == 3;
        },
        10000ms));

    auto db = storage::testing::open_or_die(dir.db());
    MemoryCredentialStore store;
    for (const auto& [key, value] : printed) ASSERT_TRUE(storage::db_set_setting(*db, key, value).ok()) << key;
    auto loaded = DirectoryConfig::load(*db, store, "https://directory.invalid");
    ASSERT_TRUE(loaded.ok());
    const DirectoryConfig config = *loaded;
    EXPECT_EQ(config.directory_base, printed["directory_base_url"]);
    EXPECT_EQ(config.api_base, printed["api_base_url"]);

    Runtime rt{1, 2};
    DirectoryContext ctx;
    ctx.http.engine = http::Engine::create(rt.executor());
    ctx.http.blocking = rt.blocking_executor();
    forget_identity_token();
    auto run = [&](auto task) {
        // The task is a by-value parameter, so the coroutine frame owns it. The optional wrapper
        // lets result types without a default constructor pass through co_spawn.
        auto boxed = [](auto t) -> Task<std::optional<typename decltype(t)::value_type>> { co_return co_await std::move(t); };
        // get() rethrows an exception from the task, so the optional is filled whenever it is
        // dereferenced.
        return *asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future).get();
    };

    auto account = run(directory_fetch_account(ctx, config));
    EXPECT_TRUE(account.ok()) << failure_text(account);
    auto pairings = run(directory_pending_pairings(ctx, config));
    EXPECT_TRUE(pairings.ok()) << failure_text(pairings);
    auto link = run(link_fetch_status(ctx, config, "link-1"));
    EXPECT_TRUE(link.ok()) << failure_text(link);
    auto put = run(directory_put_key_backup(ctx, config, "correct horse battery staple", "sealed"));
    EXPECT_TRUE(put.ok()) << failure_text(put);
    // Depends on the put above: the same backup has to come back.
    auto backup = run(directory_get_key_backup(ctx, config));
    ASSERT_TRUE(backup.ok()) << failure_text(backup);
    EXPECT_EQ(*backup, std::optional<std::string>("sealed"));
    auto sender = run(directory_verify_sender(ctx, config, "alice@example.org", "ZWQyNTUxOS1jdXJyZW50", "bWxkc2E2NS1jdXJyZW50"));
    ASSERT_TRUE(sender.ok()) << failure_text(sender);
    EXPECT_TRUE(*sender);
    // Takes the directory base alone, so no session token is handed over.
    auto code = run(directory_submit_verification(ctx, config.directory_base, "alice.work@example.org", "246810"));
    EXPECT_TRUE(code.ok()) << failure_text(code);
    forget_identity_token();
    runner->stop();
    EXPECT_FALSE(runner->running());
}

}  // namespace
}  // namespace velta::veltatransfer
