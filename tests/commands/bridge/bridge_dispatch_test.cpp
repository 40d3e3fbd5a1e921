/*
 * Runs the bridge's dispatcher and its account lookup as coroutines against a real store in a
 * temporary directory and checks their answers. The fixture publishes the app state, then hands it
 * an opened database; calls are spawned on a strand of the fixture's runtime while the test thread
 * blocks on a future. The tests tie the handler table to the list of method names, put the
 * read-only gate ahead of the name lookup, and fix which account error comes back.
 */
#include "commands/bridge/bridge_dispatch.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "bridge/bridge_methods.h"
#include "commands/bridge/bridge_method_table.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "json/parse.h"
#include "storage/storage_test_support.h"

namespace velta::commands {
namespace {

struct DispatchFixture {
    storage::testing::TempDir dir;
    Runtime rt{1, 1};
    app::AppHandle app{rt, nullptr};
    std::shared_ptr<bridge::BridgeMessageCache> cache = std::make_shared<bridge::BridgeMessageCache>();

    DispatchFixture() {
        // The state must be managed before the next line can reach it through app.state(). The
        // database is filled here because account lookups wait for the store, and the tests block
        // until they finish.
        app.manage(app::AppState::create(dir.path()));
        app.state()->startup()->fill_database(storage::testing::open_or_die(app.state()->db_path()));
    }
    bridge::BridgeResult<json::Value> call(std::string_view method, std::string_view p, bool read_only) {
        auto params = json::parse(p);
        EXPECT_TRUE(params.ok());
        auto task = bridge_dispatch(app, method, params.value(), read_only, cache);
        return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
    }
    bridge::BridgeResult<Account> account(std::string_view p) {
        auto params = json::parse(p).value();
        // The parameters are passed as an argument, not captured: an argument is moved into the
        // coroutine frame, while the closure is a temporary that is gone before the coroutine is
        // spawned.
        auto task = [](app::AppHandle& app, json::Value params) -> Task<bridge::BridgeResult<Account>> {
            BridgeCall call{app, params, false, nullptr};
            co_return co_await bridge_account_for_call(call);
        }(app, std::move(params));
        return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
    }
};

TEST(BridgeDispatch, TheHandlerTableFollowsTheMethodNames) {
    auto names = bridge::bridge_method_names();
    auto table = bridge_method_table();
    // Stops here on a size mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(table.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(table[i].name, names[i].name) << i;
        EXPECT_NE(table[i].handler, nullptr) << names[i].name;
    }
}

TEST(BridgeDispatch, TheReadOnlyGateComesBeforeTheLookupAndTheParameters) {
    DispatchFixture f;
    // Every write refused without looking at its (missing) parameters.
    for (std::string_view w : bridge::bridge_write_methods())
        EXPECT_EQ(f.call(w, "null", true).error(), bridge::bridge_error(bridge::kReadOnly)) << w;
    // Unknown names are never refused as writes; read methods pass the gate.
    const struct {
        const char* method;
        bool read_only;
    } unknown[] = {{"Folders", false}, {"folders ", true}, {"", true}, {"Send", true}};
    // The gate matches exact names: "Send" differs from a method name only by its capital, and
    // even in read-only mode it answers unknown method, not read-only.
    for (const auto& c : unknown)
        EXPECT_EQ(f.call(c.method, "{}", c.read_only).error(), bridge::bridge_error(bridge::kUnknownMethod))
            << c.method;
    for (const char* read : {"search", "prefs", "thread"}) {
        auto r = f.call(read, "{}", true);
        // Empty parameters may still fail inside a read method, so only the two refusals made
        // before its body are ruled out.
        if (!r.ok()) {
            EXPECT_NE(r.error().code, bridge::kReadOnly) << read;
            EXPECT_NE(r.error().code, bridge::kUnknownMethod) << read;
        }
    }
}

TEST(BridgeDispatch, AccountResolutionWaitsForTheStoreAndAppliesTheExclusion) {
    DispatchFixture f;
    auto db = f.app.state()->startup()->database();
    storage::testing::add_account(*db, "acc1");
    storage::testing::with(*db, [](storage::Connection& c) {
        ASSERT_TRUE(c.execute("UPDATE accounts SET auth_method = 'oauth', provider = 'google' WHERE id = 'acc1'").ok());
    });
    EXPECT_EQ(f.account(R"({"accountId":"acc1"})").error(), bridge::bridge_error(bridge::kExcludedAccount));
    storage::testing::add_account(*db, "acc2");
    auto served = f.account(R"({"accountId":"acc2"})");
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->email, "acc2@example.org");
    EXPECT_EQ(f.account(R"({"accountId":"acc3"})").error(), bridge::bridge_invalid_params("accountId"));
    EXPECT_EQ(f.account(R"(["acc2"])").error(), bridge::bridge_invalid_params("accountId"));
}

}  // namespace
}  // namespace velta::commands
