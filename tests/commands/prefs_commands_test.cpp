// The preference commands as the front end calls them: argument checks before the
// start-up gate, then the effective object read back after a split save.
#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/json_cases.h"
#include "support/reply_capture.h"
#include "sync/sync_notify.h"

namespace velta::sync {
namespace {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;

// An application on a temporary directory whose database stays closed until open_database() is
// called, so each test decides which side of the start-up gate it runs on. Keep rt declared before
// app, which is built from it.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};

    Fixture() { app.manage(app::AppState::create(dir.path())); }
    void open_database() {
        app.state()->startup()->fill_database(storage::testing::open_or_die(app.state()->db_path()));
    }
    // Blocks until the command replies. One that never answers is recorded as a failure and yields
    // a default Reply, so the caller's comparison still runs.
    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture, std::nullopt);
        EXPECT_TRUE(commands::dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
};

Reply ok(std::string json) { return {true, std::move(json)}; }
Reply failed(std::string_view text) { return {false, test::json_string(text)}; }

TEST(PrefsCommands, AWrongArgumentIsAnsweredBeforeTheDatabaseOpens) {
    Fixture f;
    // The error text follows a process-wide language, so it is pinned for the exact match below
    // and set to French again before later tests run.
    set_ui_language(UiLanguage::English);
    // open_database() was not called, so an answer about the argument shows that the check does
    // not wait for the database.
    EXPECT_EQ(f.answer("set_prefs", R"({"prefs":[1],"local":null})"), failed("invalid: settings: object expected"));
    EXPECT_EQ(f.answer("set_prefs", R"({"local":null})").ok, false);
    set_ui_language(UiLanguage::French);
}

TEST(PrefsCommands, SavedPreferencesReadBackMergedAndSplit) {
    Fixture f;
    f.open_database();
    EXPECT_EQ(f.answer("get_prefs"), ok("null"));
    EXPECT_EQ(f.answer("get_local_prefs"), ok(R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":[]})"));
    (void)sync_task_signal().take_pending();
    EXPECT_EQ(f.answer("set_prefs", R"({"prefs":[1],"local":null})").ok, false);
    EXPECT_FALSE(sync_task_signal().take_pending());  // a refused save wakes nothing
    // "b" is in both arguments: the merged object lists "a" and "b" once each, while the local one
    // lists only "b".
    EXPECT_EQ(f.answer("set_prefs", R"({"prefs":{"linkConfirm":false,"blockedSenders":["a","b"]},"local":{"blockedSenders":["b"]}})"),
              ok("null"));
    EXPECT_TRUE(sync_task_signal().take_pending());  // the saved change goes to the other devices
    // Compared as text, so key order counts: linkConfirm was sent first but comes back second.
    EXPECT_EQ(f.answer("get_prefs"), ok(R"({"blockedSenders":["a","b"],"linkConfirm":false})"));
    EXPECT_EQ(f.answer("get_local_prefs"), ok(R"({"blockedSenders":["b"],"mutedThreads":[],"trustedDomains":[]})"));
    // A local value that is not an object counts as no local additions.
    EXPECT_EQ(f.answer("set_prefs", R"({"prefs":{"blockedSenders":["a","c"]},"local":["c"]})"), ok("null"));
    // Reads the row itself, past the merge done by get_prefs: "c" stayed in the shared value, and
    // linkConfirm is gone because a save replaces the whole object.
    EXPECT_EQ(storage::db_get_setting(*f.app.state()->startup()->database(), "prefs").value(),
              std::optional<std::string>(R"({"blockedSenders":["a","c"]})"));
}

}  // namespace
}  // namespace velta::sync
