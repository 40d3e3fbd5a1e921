/*
 * Drives the command dispatcher from the outside: a test builds a call from a name and JSON text,
 * hands it to dispatch_command, and compares the captured reply with the JSON or error text the
 * page would get. Fixture supplies an app over a temporary directory with the database still
 * closed, so a test decides whether and when commands get past the database gate. `call` leaves
 * the reply in a ReplyCapture, where a pending answer can be observed, while `answer` waits for
 * it. The UI language, the diagnostics switch and the download registry belong to the process and
 * outlive a fixture, so tests that change them end by setting them back.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "launch/startup.h"
#include "diagnostics/diagnostics_switch.h"
#include "mail/watch/live_watch_slot.h"
#include "platform/permissions/grants.h"
#include "platform/permissions/manifests.h"
#include "platform/shell/ipc_router.h"
#include "mail/watch/nudge.h"
#include "mail/offline/offline_downloads.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/child_process.h"
#include "support/reply_capture.h"
#include "support/patience.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using test::ReplyCapture;
using Reply = ReplyCapture::Reply;

// Members are destroyed in reverse order: the app handle goes before the runtime it was built on,
// and the temporary directory goes last. Keep that order when adding one.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    app::AppState* state = nullptr;

    // With `managed` false no AppState exists and `state` stays null, so open_database and db must
    // not be called on such a fixture. With it true the state is there but its database is not:
    // startup stays in the `opening` phase until a test moves it on.
    explicit Fixture(bool managed = true) {
        if (!managed) return;
        app.manage(app::AppState::create(dir.path()));
        state = app.state();
    }
    // Opens the file in the temporary directory and hands it to startup, which lets through the
    // commands already waiting for it.
    void open_database() { state->startup()->fill_database(storage::testing::open_or_die(state->db_path())); }
    // Null until open_database has run.
    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }

    // Dispatches and answers whether the dispatcher took the call.
    bool call(const std::string& name, const std::string& args, std::shared_ptr<ReplyCapture>& capture,
              std::optional<std::string> body = std::nullopt) {
        // make_call fills the caller's `capture`, which is how the reply can still be read after
        // this function has returned. `inv` is local, so a command that answers later cannot lean
        // on it past the return.
        platform::Invocation inv = test::make_call(name, args, capture, std::move(body));
        return dispatch_command(app, inv);
    }
    // For commands expected to answer in the end. If no reply comes in time, the failure is
    // recorded and a default Reply is returned, so the empty optional is not dereferenced and the
    // caller's comparison still runs.
    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        EXPECT_TRUE(call(name, args, capture)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        // At most one, not exactly one: a call that never answered has already been reported by
        // the check above, and a second answer is what this one catches.
        EXPECT_LE(capture->count(), 1);
        return r.value_or(Reply{});
    }
};

// Takes finished JSON and compares it as text, so key order and spacing count: ok("false") is the
// JSON boolean, not a string.
Reply ok(std::string json) { return {true, std::move(json)}; }
// Takes plain text and encodes it, because errors reach the page as JSON strings, quotes included.
Reply failed(std::string_view text) { return {false, test::json_string(text)}; }

TEST(CommandTable, NamesAreSelectedExactlyAndUnknownOnesAreLeftToTheShell) {
    // Comparing addresses shows that the lookup returns the table's own entry. Two entries with
    // the same name would fail here for one of them.
    for (const auto& e : command_table()) EXPECT_EQ(find_command(e.name), &e) << e.name;
    // Near misses: the empty name, a wrong capital, a trailing space, one letter short, letters
    // too many. A lookup that trimmed, ignored case or matched prefixes would find something here.
    const char* unknown[] = {"", "status", "Startup_status", "startup_status ", "startup_statu", "startup_statuses",
                             "get_account", "open_sync_notification_settings_", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    for (const char* name : unknown) EXPECT_EQ(find_command(name), nullptr) << name;

    // An unknown call is not answered by the dispatcher: its resolver stays with the shell.
    Fixture f;
    std::shared_ptr<ReplyCapture> capture;
    platform::Invocation inv = test::make_call("Get_accounts", "{}", capture);
    // False hands the call back. The router test further down shows what the page gets for such a
    // name: `Command Watchers_nudge not found`.
    EXPECT_FALSE(dispatch_command(f.app, inv));
    EXPECT_FALSE(inv.resolver.answered());
    EXPECT_EQ(capture->count(), 0);
}

TEST(Dispatcher, OwnCommandsAnswerWhateverTheyCarry) {
    Fixture f;
    // These two commands take no arguments, so an unexpected key, or even an array in place of an
    // object, changes nothing in the answer.
    for (const char* args : {"{}", R"({"google":false})", "[1,2]"}) {
        EXPECT_EQ(f.answer("oauth_providers_available", args), ok(R"({"google":true,"microsoft":true})"));
        EXPECT_EQ(f.answer("open_sync_notification_settings", args), ok("null"));
    }
    EXPECT_EQ(f.answer("mailbox_download_running", R"({"accountId":"a1"})"), ok("false"));
    // `begin` marks a1 as running and returns the flag that a cancel raises. The matching `end`
    // below is needed because the registry is shared by the process, and a leftover a1 would still
    // count as running in later tests.
    auto flag = mail::offline_downloads().begin("a1");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(f.answer("mailbox_download_running", R"({"accountId":"a1"})"), ok("true"));
    EXPECT_EQ(f.answer("cancel_mailbox_download", R"({"accountId":"a1"})"), ok("null"));
    EXPECT_TRUE(flag->load());
    mail::offline_downloads().end("a1");
    // Cancelling when nothing runs is answered with null like any other cancel, not with an error.
    EXPECT_EQ(f.answer("cancel_mailbox_download", R"({"accountId":"a1"})"), ok("null"));
}

TEST(Dispatcher, ArgumentsThatCannotBeReadAreAnsweredWithTheirTexts) {
    Fixture f;  // the database never opens: none of these may wait for it
    // Covers a missing key, a value of the wrong JSON type, a bytes payload (`body` set, `args`
    // empty), and a well-formed string that the command itself turns down. That last kind has the
    // `invalid:` prefix and repeats the code untrimmed, so ` e ` keeps both its spaces.
    const struct {
        const char* command;
        const char* args;
        std::optional<std::string> body;
        std::string text;
    } cases[] = {
        {"mailbox_download_running", "{}", std::nullopt,
         "invalid args `accountId` for command `mailbox_download_running`: command mailbox_download_running missing "
         "required key accountId"},
        {"mailbox_download_running", R"({"accountId":5})", std::nullopt,
         "invalid args `accountId` for command `mailbox_download_running`: invalid type: integer `5`, expected a "
         "string"},
        {"mailbox_download_running", "", std::string("\x01\x02"),
         "invalid args `accountId` for command `mailbox_download_running`: command mailbox_download_running expected "
         "a value for key accountId but the IPC call used a bytes payload"},
        {"cancel_mailbox_download", R"({"account_id":"a1"})", std::nullopt,
         "invalid args `accountId` for command `cancel_mailbox_download`: command cancel_mailbox_download missing "
         "required key accountId"},
        {"set_avatars_enabled", R"({"enabled":"true"})", std::nullopt,
         "invalid args `enabled` for command `set_avatars_enabled`: invalid type: string \"true\", expected a "
         "boolean"},
        {"set_realtime_push", R"({"enabled":null})", std::nullopt,
         "invalid args `enabled` for command `set_realtime_push`: invalid type: null, expected a boolean"},
        {"set_ui_language", R"({"code":["en"]})", std::nullopt,
         "invalid args `code` for command `set_ui_language`: invalid type: sequence, expected a string"},
        {"set_ui_language", R"({"code":"fra"})", std::nullopt, "invalid: langue inconnue : fra"},
        {"set_ui_language", R"({"code":""})", std::nullopt, "invalid: langue inconnue : "},
        {"set_ui_language", R"({"code":" e "})", std::nullopt, "invalid: langue inconnue :  e "},
    };
    for (const auto& c : cases) {
        std::shared_ptr<ReplyCapture> capture;
        // Goes through `call` and not `answer`, since waiting would hide a reply that came late.
        ASSERT_TRUE(f.call(c.command, c.args, capture, c.body)) << c.command;
        // Answered before the dispatcher returned.
        EXPECT_EQ(capture->now(), failed(c.text)) << c.command << " " << c.args;
    }
    // None of the refused codes may have switched the language, which is French here because the
    // tests that change it return to French.
    EXPECT_EQ(ui_language(), UiLanguage::French);
}

TEST(Dispatcher, StateCommandsBeforeTheStateIsRegisteredAnswerTheShellText) {
    // No state is managed here; the call reaches the dispatcher through the app handle alone.
    Fixture f(false);
    EXPECT_EQ(f.answer("startup_status"),
              failed("state not managed for field `state` on command `startup_status`. You must call `.manage()` "
                     "before using this command"));
}

TEST(Dispatcher, StartupStatusAndReauthAnswerAtOnceEvenBeforeTheDatabase) {
    Fixture f;
    // The fields without a value are sent as null, not left out, so the whole object can be
    // compared.
    EXPECT_EQ(f.answer("startup_status"),
              ok(R"({"ready":false,"phase":"opening","progress":null,"error":null,"keyError":false,"warning":null})"));
    EXPECT_EQ(f.answer("accounts_needing_reauth"), ok("[]"));
    // The list lives in the state and not in the database, which is still closed at this point.
    f.state->add_reauth("a1");
    EXPECT_EQ(f.answer("accounts_needing_reauth"), ok(R"(["a1"])"));
    f.state->startup()->mark_busy();
    // mark_busy moves the phase from opening to busy; `ready` stays false and no error appears.
    EXPECT_EQ(f.answer("startup_status"),
              ok(R"({"ready":false,"phase":"busy","progress":null,"error":null,"keyError":false,"warning":null})"));
}

TEST(Dispatcher, DatabaseCommandsNeverHoldTheDeliveringThreadAtTheGate) {
    Fixture f;
    std::shared_ptr<ReplyCapture> get, set;
    // The database is closed for both calls. A command that waited at the gate inside
    // dispatch_command would block this very thread, which is the one that opens the database
    // further down, and the test would hang.
    ASSERT_TRUE(f.call("get_avatars_enabled", "{}", get));
    ASSERT_TRUE(f.call("set_realtime_push", R"({"enabled":true})", set));
    EXPECT_FALSE(get->now());  // returned at once, answer pending on the runtime
    // The short wait gives a write that slipped past the gate the time to show itself.
    EXPECT_FALSE(set->wait(20ms));
    // Releases both calls. Nothing is stored for avatars yet, so the first answers its default,
    // true.
    f.open_database();
    EXPECT_EQ(get->wait(), ok("true"));
    EXPECT_EQ(set->wait(), ok("null"));
    // Read without a further wait: the setting must be stored before the null answer is sent.
    EXPECT_EQ(storage::db_get_setting(*f.db(), "realtime_push").value(), std::optional<std::string>("1"));
}

TEST(Dispatcher, AFailedStartUpAnswersWaitingAndLaterCommandsAtOnce) {
    Fixture f;
    std::shared_ptr<ReplyCapture> waiting;
    // This call is already waiting when start-up fails, the ones below arrive afterwards, and both
    // kinds must get the same text.
    ASSERT_TRUE(f.call("get_realtime_push", "{}", waiting));
    f.state->startup()->mark_failed(AppError::keyring(KeyringError{KeyringError::Kind::NoStorageAccess, "pas de bus"}));
    // The detail is taken from the snapshot, so the test pins the prefix and the link between the
    // two, not the wording of the keyring error.
    std::string text = "base indisponible : " + f.state->startup()->snapshot().error.value();
    EXPECT_EQ(waiting->wait(), failed(text));
    EXPECT_EQ(f.answer("set_avatars_enabled", R"({"enabled":false})"), failed(text));
    EXPECT_EQ(f.answer("set_ui_language", R"({"code":"de"})"), failed(text));
    EXPECT_EQ(ui_language(), UiLanguage::German);  // switched before the store, stays for this run
    // German would otherwise stay for the rest of the process and break the tests that expect
    // French.
    set_ui_language(UiLanguage::French);
}

TEST(Dispatcher, PreferencesReadBackAsTheFrontEndExpects) {
    Fixture f;
    f.open_database();
    // ASSERT_TRUE returns from the lambda alone, so a failed write is reported but the test
    // carries on.
    auto put = [&](const char* key, const char* value) { ASSERT_TRUE(storage::db_set_setting(*f.db(), key, value).ok()); };
    // With nothing stored these are the defaults: avatars on, realtime push off.
    EXPECT_EQ(f.answer("get_avatars_enabled"), ok("true"));
    EXPECT_EQ(f.answer("get_realtime_push"), ok("false"));
    // The two settings lean opposite ways on a text they don't know. Avatars turns off for `0` and
    // stays on for `false` or `no`; realtime push turns on for `1` and stays off for `true`.
    const struct {
        const char* key;
        const char* stored;
        const char* command;
        const char* answer;
    } cases[] = {
        {"avatars", "0", "get_avatars_enabled", "false"},   {"avatars", "false", "get_avatars_enabled", "true"},
        {"avatars", "no", "get_avatars_enabled", "true"},   {"avatars", "1", "get_avatars_enabled", "true"},
        {"realtime_push", "1", "get_realtime_push", "true"}, {"realtime_push", "true", "get_realtime_push", "false"},
        {"realtime_push", "0", "get_realtime_push", "false"},
    };
    for (const auto& c : cases) {
        put(c.key, c.stored);
        EXPECT_EQ(f.answer(c.command), ok(c.answer)) << c.key << "=" << c.stored;
    }
    // The extra key is ignored, and false is stored as `0`, the text that the rows above read as
    // off.
    EXPECT_EQ(f.answer("set_avatars_enabled", R"({"enabled":false,"other":1})"), ok("null"));
    EXPECT_EQ(storage::db_get_setting(*f.db(), "avatars").value(), std::optional<std::string>("0"));
    EXPECT_EQ(f.answer("get_avatars_enabled"), ok("false"));
}

TEST(Dispatcher, MailboxCacheCountsAnswerATwoNumberArray) {
    Fixture f;
    f.open_database();
    // No account a1 is stored yet, and the answer is still two zeros and not an error.
    EXPECT_EQ(f.answer("mailbox_cache_counts", R"({"accountId":"a1"})"), ok("[0,0]"));
    for (const char* id : {"a1", "a2"}) {
        Account a;
        a.id = id;
        a.email = std::string(id) + "@example.org";
        ASSERT_TRUE(storage::db_upsert_account(*f.db(), a).ok());
    }
    auto inserted = f.db()->with_connection([](storage::Connection& c) {
        return c.execute_batch(
            "INSERT INTO emails_cache (id, account_id, folder, uid, body_cached_at) VALUES "
            "('a1:INBOX:1', 'a1', 'INBOX', 1, 100), ('a1:INBOX:2', 'a1', 'INBOX', 2, NULL), "
            "('a2:INBOX:1', 'a2', 'INBOX', 1, 100)");
    });
    ASSERT_TRUE(inserted.ok()) << inserted.error().text();
    // a1 has two rows, one of them with body_cached_at set, so the array is the number of
    // messages, then the number with a cached body: [2,1]. The a2 row shows that the account is
    // respected, since counting it too would give [3,2].
    EXPECT_EQ(f.answer("mailbox_cache_counts", R"({"accountId":"a1"})"), ok("[2,1]"));
}

TEST(Dispatcher, GetAccountsWaitsForTheDatabaseAndListsTheOldestFirst) {
    Fixture f;
    std::shared_ptr<ReplyCapture> early;
    ASSERT_TRUE(f.call("get_accounts", "{}", early));
    EXPECT_FALSE(early->now()) << "answered before the database was open";
    f.open_database();
    // An empty database lists as an empty array.
    EXPECT_EQ(early->wait().value_or(Reply{}), ok("[]"));

    // `newer` is inserted first and also sorts first by id, so neither insertion order nor id
    // order would pass. Sorting by created_at, 100 before 200, does.
    for (auto [id, created] : {std::pair{"newer", 200}, std::pair{"older", 100}}) {
        Account a;
        a.id = id;
        a.email = std::string(id) + "@example.org";
        a.created_at = created;
        ASSERT_TRUE(storage::db_upsert_account(*f.db(), a).ok());
    }
    Reply listed = f.answer("get_accounts");
    ASSERT_TRUE(listed.ok) << listed.json;
    // A position in the text stands for a position in the array, which keeps the account's other
    // fields out of the test.
    auto older = listed.json.find(R"("id":"older")");
    auto newer = listed.json.find(R"("id":"newer")");
    // Both have to be found before they are compared: npos is the largest value, so a missing
    // `newer` would satisfy the less-than check.
    ASSERT_NE(older, std::string::npos) << listed.json;
    ASSERT_NE(newer, std::string::npos) << listed.json;
    EXPECT_LT(older, newer);
}

TEST(Dispatcher, DiagnosticsChoiceIsStoredReadBackAndRestoredAtStartUp) {
    Fixture f;
    f.open_database();
    // The switch belongs to the process, so the test starts it from a known value.
    diagnostics::set_diagnostics_enabled(false);
    // Null means that no choice was made, which is distinct from a stored false.
    EXPECT_EQ(f.answer("get_diagnostics"), ok("null"));
    // A string is not a boolean: refused before anything is stored.
    EXPECT_EQ(f.answer("set_diagnostics", R"({"enabled":"true"})").ok, false);
    EXPECT_EQ(storage::db_get_setting(*f.db(), "diagnostics").value(), std::nullopt);
    EXPECT_FALSE(diagnostics::diagnostics_enabled());

    EXPECT_EQ(f.answer("set_diagnostics", R"({"enabled":true})"), ok("null"));
    EXPECT_TRUE(diagnostics::diagnostics_enabled());
    EXPECT_EQ(storage::db_get_setting(*f.db(), "diagnostics").value(), std::optional<std::string>("on"));
    EXPECT_EQ(f.answer("get_diagnostics"), ok("true"));
    EXPECT_EQ(f.answer("set_diagnostics", R"({"enabled":false})"), ok("null"));
    EXPECT_FALSE(diagnostics::diagnostics_enabled());
    EXPECT_EQ(f.answer("get_diagnostics"), ok("false"));

    // The texts `on` and `off` are matched exactly. `yes` and `ON` read back as null, as if no
    // choice had been made, and leave the switch off after a restore.
    const struct {
        const char* stored;
        const char* answer;
        bool restored_on;
    } cases[] = {{"on", "true", true}, {"off", "false", false}, {"yes", "null", false}, {"ON", "null", false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(storage::db_set_setting(*f.db(), "diagnostics", c.stored).ok());
        EXPECT_EQ(f.answer("get_diagnostics"), ok(c.answer)) << c.stored;
        // Cleared before the restore, so that a true afterwards can come from the stored text
        // alone and not from the row before.
        diagnostics::set_diagnostics_enabled(false);
        app::restore_saved_choices(*f.db());
        EXPECT_EQ(diagnostics::diagnostics_enabled(), c.restored_on) << c.stored;
    }
    diagnostics::set_diagnostics_enabled(false);
}

TEST(Dispatcher, SetUiLanguageSwitchesAtOnceAndStoresTheCanonicalCode) {
    Fixture f;
    f.open_database();
    // Case, surrounding spaces and the region are dropped, with a dash or an underscore before the
    // region: ` de_DE ` is stored as `de`. French comes last, which leaves the process in the
    // language the other tests expect.
    const struct {
        const char* code;
        UiLanguage lang;
        const char* stored;
    } cases[] = {{"EN-us", UiLanguage::English, "en"}, {" de_DE ", UiLanguage::German, "de"}, {"fr", UiLanguage::French, "fr"}};
    for (const auto& c : cases) {
        EXPECT_EQ(f.answer("set_ui_language", std::string(R"({"code":)") + test::json_string(c.code) + "}"), ok("null"));
        EXPECT_EQ(ui_language(), c.lang) << c.code;
        EXPECT_EQ(storage::db_get_setting(*f.db(), "ui_language").value(), std::optional<std::string>(c.stored));
    }
}

TEST(Dispatcher, WatchersNudgeAnswersHowManyWaitsItCutShort) {
    EXPECT_EQ(Fixture(false).answer("watchers_nudge"), ok("0"));  // before setup nothing waits
    Fixture f;
    EXPECT_EQ(f.answer("watchers_nudge"), ok("0"));
    // Two are registered but one alone goes to sleep, so the answer 1 below shows that waits in
    // progress are counted and not registrations.
    auto waiting = f.state->nudges().nudge_register();
    auto idle = f.state->nudges().nudge_register();
    // The limit of 900 seconds is far beyond the test's patience, so the nudge is what ends this
    // wait in time. use_future lets the test thread collect the result from the runtime's threads.
    auto ended = asio::co_spawn(task_strand(f.rt.executor()), mail::nudge_wait(f.app.clock(), *waiting, 900s, true),
                                asio::use_future);
    // A nudge sent before the coroutine has gone to sleep would not count it, so the test polls
    // until the wait is under way.
    ASSERT_TRUE(corvane_test::wait_until([&] { return waiting->waiting(); }, velta::test::kPatience));
    std::shared_ptr<ReplyCapture> capture;
    ASSERT_TRUE(f.call("watchers_nudge", "{}", capture));
    EXPECT_EQ(capture->now(), ok("1"));  // answered before the dispatcher returned
    EXPECT_TRUE(ended.get());            // the wait ended early
    // The wait that was cut short is over and the other never began, so a second nudge finds none.
    EXPECT_EQ(f.answer("watchers_nudge"), ok("0"));
}

TEST(Dispatcher, LiveWatchStopAnswersOnceTheWatchHasEnded) {
    Fixture f;  // the database never opens: the stop does not need it
    EXPECT_EQ(f.answer("live_watch_stop"), ok("null"));
    EXPECT_EQ(f.answer("live_watch_stop", R"({"accountId":5})"), ok("null"));  // no arguments read

    auto& slot = f.state->live_watch();
    std::atomic<bool> watch_ended{false};
    {
        // A start in progress holds the slot; the stop queues behind it.
        auto start = slot.lock.lock_blocking();
        // This watch ends when its token is cancelled, so watch_ended turning true shows that the
        // stop cancelled it.
        slot.running = spawn_task(f.rt.executor(), [&](CancelToken token) -> Task<void> {
            co_await token.cancelled();
            watch_ended = true;
            throw std::runtime_error("connexion perdue");  // a failed end still counts as the end
        });
        std::shared_ptr<ReplyCapture> capture;
        ASSERT_TRUE(f.call("live_watch_stop", "{}", capture));
        // While this thread holds the lock the stop cannot get at the watch, so there must be no
        // answer yet.
        EXPECT_FALSE(capture->wait(20ms));
        // From here the stop can take the lock, cancel the watch and wait for its end before
        // answering. That order is why watch_ended is checked straight after the answer.
        start.unlock();
        EXPECT_EQ(capture->wait(), ok("null"));
        EXPECT_TRUE(watch_ended.load());
    }
    // `running` is read under the slot's lock, as commands do their work on other threads. The
    // stop must have emptied it.
    auto guard = slot.lock.lock_blocking();
    EXPECT_FALSE(slot.running.has_value());
    // The next stop needs this lock; if it were still held here, `answer` would wait until it gave
    // up.
    guard.unlock();
    EXPECT_EQ(f.answer("live_watch_stop"), ok("null"));
}

// The road of a page call: the gate of the main window, the router, then the
// dispatcher as the shell's command handler, each answer exactly once.
TEST(Dispatcher, CommandsThatNeedNoDatabaseAnswerThroughTheShellsRouter) {
    Fixture f;
    // Static, so the grants outlive the router whether it copies them or refers to them.
    static const platform::GrantTable grants =
        platform::resolve_capability(platform::permission_manifests(), platform::main_capability()).value();
    platform::IpcRouter router(grants);
    // The handler passes on the dispatcher's false for an unknown name, and the router then
    // answers with its own not-found text, as in the last row of the table.
    router.set_command_handler([&](platform::Invocation& call) { return dispatch_command(f.app, call); });
    // Sends one call labelled `main`, to match the main capability the grants were resolved from.
    auto route = [&](const std::string& name, const std::string& args) {
        auto capture = std::make_shared<ReplyCapture>();
        platform::InvokeRequest req;
        req.name = name;
        req.args_json = args;
        req.window_label = req.webview_label = "main";
        req.origin = {true, "corvane://localhost/"};
        router.route(platform::Invocation{std::move(req), platform::Resolver(capture), {}});
        auto reply = capture->wait().value_or(Reply{});
        // Exactly one, because both the router and the dispatcher are able to answer and must not
        // both do so.
        EXPECT_EQ(capture->count(), 1) << name;
        return reply;
    };
    // Besides plain answers, the rows carry each kind of failure through the router: a refused
    // value, a wrong type, a missing key and an unknown name.
    const struct {
        const char* name;
        const char* args;
        Reply expected;
    } cases[] = {
        {"watchers_nudge", "{}", ok("0")},
        {"live_watch_stop", "{}", ok("null")},
        {"accounts_needing_reauth", "{}", ok("[]")},
        {"startup_status", "{}",
         ok(R"({"ready":false,"phase":"opening","progress":null,"error":null,"keyError":false,"warning":null})")},
        {"cancel_mailbox_download", R"({"accountId":"a1"})", ok("null")},
        {"take_pending_open", "{}", ok("null")},
        {"bridge_host_info", "{}", ok("null")},
        {"bridge_host_accept", R"({"readOnly":true})", ok("null")},
        {"bridge_host_refuse", "{}", ok("null")},
        {"bridge_host_revoke", "{}", ok("null")},
        {"bridge_host_clear", "{}", ok("null")},
        {"set_ui_language", R"({"code":"pt"})", failed("invalid: langue inconnue : pt")},
        {"set_diagnostics", R"({"enabled":"true"})",
         failed("invalid args `enabled` for command `set_diagnostics`: invalid type: string \"true\", expected a "
                "boolean")},
        {"bridge_host_accept", "{}",
         failed("invalid args `readOnly` for command `bridge_host_accept`: command bridge_host_accept missing "
                "required key readOnly")},
        {"Watchers_nudge", "{}", failed("Command Watchers_nudge not found")},
    };
    for (const auto& c : cases) EXPECT_EQ(route(c.name, c.args), c.expected) << c.name << " " << c.args;
    EXPECT_TRUE(f.db() == nullptr);  // none of them opened or waited for the database
}

TEST(WindowEvents, FocusChangesAreRecordedAndOtherEventsIgnored) {
    Fixture f;
    // A reference into the state, so each load below sees what on_window_event last wrote.
    auto& focused = f.state->main_window_focused();
    on_window_event(f.app, {"main", platform::WindowEvent::Kind::Focused, false});
    EXPECT_FALSE(focused.load());
    // This event carries true, so a handler that read the flag without looking at the kind would
    // turn the focus on here.
    on_window_event(f.app, {"main", platform::WindowEvent::Kind::CloseRequested, true});
    EXPECT_FALSE(focused.load());
    // A focus event labelled `other` is recorded in the same flag.
    on_window_event(f.app, {"other", platform::WindowEvent::Kind::Focused, true});
    EXPECT_TRUE(focused.load());
}

}  // namespace
}  // namespace velta::commands
