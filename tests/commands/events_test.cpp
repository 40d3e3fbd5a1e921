/*
 * Checks the events sent to the front end, both as text and in their order of delivery. Payload
 * records are compared with exact JSON strings, so a renamed or reordered key fails. Watcher
 * reports go through a real AppHandle whose emitter records each event together with the accounts
 * awaiting a new sign-in at that moment. That snapshot is what shows whether the state was changed
 * before the event left. The same emitter can be told to refuse, to show what survives a failed
 * emission.
 */
#include "commands/events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/app_state.h"
#include "core/runtime.h"
#include "storage/storage_test_support.h"

namespace velta::commands {
namespace {

// Equality leaves out reauth_at_delivery, so the expected events in the tables can give it as {}
// and the tests check it apart.
struct Emitted {
    std::string name;
    std::string payload;
    std::vector<std::string> reauth_at_delivery;
    bool operator==(const Emitted& o) const { return name == o.name && payload == o.payload; }
};

// The emitter captures this and reads app itself, so the fixture must stay where it was built. The
// runtime, mutex and list are declared before app and therefore outlive it.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{1, 1};
    std::mutex mu;
    std::vector<Emitted> sent;
    bool refuse = false;
    app::AppHandle app{rt, [this](std::string_view name, std::string_view payload) -> Result<Unit> {
                           // A refused event returns before it is recorded, so sent holds
                           // delivered events only.
                           if (refuse) return AppError::invalid("illegal event name: " + std::string(name));
                           std::lock_guard lock(mu);
                           // The state is read during delivery; reading it after the report had
                           // returned could not tell which came first, the change or the event.
                           sent.push_back({std::string(name), std::string(payload), app.state()->reauth_accounts()});
                           return Unit{};
                       }};
    // The state has to be in place before the first emission, because the emitter reads it.
    Fixture() { app.manage(app::AppState::create(dir.path())); }
};

// An absent error must appear as "error":null and not be dropped, and accented folder names stay
// as UTF-8 without escapes.
TEST(EventPayloads, RecordsKeepTheirKeysAndWriteAbsentValuesAsNull) {
    const struct {
        std::string written;
        const char* expected;
    } cases[] = {
        {event_payload(DownloadProgress{"a1", "bodies", "Boîte de réception", 0, 3, 10, 250, std::nullopt}),
         R"({"accountId":"a1","phase":"bodies","folder":"Boîte de réception","folderIndex":0,"folderCount":3,"done":10,"total":250,"error":null})"},
        {event_payload(DownloadProgress{"a1", "done", "", 0, 0, 0, 0, std::nullopt}),
         R"({"accountId":"a1","phase":"done","folder":"","folderIndex":0,"folderCount":0,"done":0,"total":0,"error":null})"},
        {event_payload(LiveEnded{"a1", "INBOX", LiveEndReason::Auth}),
         R"({"accountId":"a1","folder":"INBOX","reason":"auth"})"},
        {event_payload(AutoVerifyEvent{"moi@exemple.fr", false, std::nullopt}),
         R"({"email":"moi@exemple.fr","verified":false,"error":null})"},
        {event_payload(ListMailCommand{"Nouvelles", "subscribe", "abc@exemple.fr", "ok"}),
         R"({"listName":"Nouvelles","action":"subscribe","email":"abc@exemple.fr","result":"ok"})"},
        {event_payload(MailLinkClick{"n0", 4}), R"({"nonce":"n0","index":4})"},
        {event_payload(ModelDownloadProgress{1024, 4096}), R"({"done":1024,"total":4096})"},
        {event_payload(ReceiptsChanged{"a1"}), R"({"accountId":"a1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// A refusal by the server still counts as reachable: the reachability event says true and comes
// before the refusal. For refused credentials the order is turned round, with mail:auth_failed
// first. Only Unreachable says false.
TEST(WatcherReports, EmitTheirEventsInOrder) {
    const std::string a = "a1", mail = "moi@exemple.fr";
    const std::string up = R"({"accountId":"a1","email":"moi@exemple.fr","reachable":true})";
    const struct {
        WatcherReport report;
        std::vector<Emitted> events;
    } cases[] = {
        {WatcherReport::ServerRefused,
         {{"mail:reachability", up, {}},
          {"mail:server_refused",
           R"({"accountId":"a1","email":"moi@exemple.fr","certificate":false,"message":"BAD refusé"})", {}}}},
        {WatcherReport::CertificateRefused,
         {{"mail:reachability", up, {}},
          {"mail:server_refused",
           R"({"accountId":"a1","email":"moi@exemple.fr","certificate":true,"message":"BAD refusé"})", {}}}},
        {WatcherReport::CredentialsRefused,
         {{"mail:auth_failed", R"({"accountId":"a1","email":"moi@exemple.fr"})", {}}, {"mail:reachability", up, {}}}},
        {WatcherReport::Unreachable,
         {{"mail:reachability", R"({"accountId":"a1","email":"moi@exemple.fr","reachable":false})", {}}}},
        {WatcherReport::Connected, {{"mail:reachability", up, {}}}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that an account marked by the credentials case cannot
        // show up in the cases after it.
        Fixture f;
        emit_watcher_report(f.app, a, mail, c.report, "BAD refusé");
        EXPECT_EQ(f.sent, c.events) << static_cast<int>(c.report);
        if (c.report == WatcherReport::CredentialsRefused) {
            // In the set before the first of its events reached anyone.
            ASSERT_FALSE(f.sent.empty());
            EXPECT_EQ(f.sent[0].reauth_at_delivery, std::vector<std::string>{"a1"});
        } else {
            // No other report may ask the person to sign in again.
            EXPECT_TRUE(f.app.state()->reauth_accounts().empty());
        }
    }
}

TEST(WatcherReports, AFailedEmissionChangesNothingForTheEmitter) {
    Fixture f;
    // Both events of the report are refused, yet the account must still be marked: the marking
    // does not depend on delivery.
    f.refuse = true;
    emit_watcher_report(f.app, "a1", "moi@exemple.fr", WatcherReport::CredentialsRefused);
    EXPECT_EQ(f.app.state()->reauth_accounts(), std::vector<std::string>{"a1"});
    // Unlike emit_watcher_report, this call hands the refusal back to its caller.
    EXPECT_FALSE(emit_null_event(f.app, event::kOpen).ok());
    f.refuse = false;
    ASSERT_TRUE(emit_null_event(f.app, event::kCategoriesChanged).ok());
    // Once the emitter accepts again the same handle delivers, and an event without data carries
    // the text null.
    EXPECT_EQ(f.sent.back(), (Emitted{"mail:categories_changed", "null", {}}));
}

}  // namespace
}  // namespace velta::commands
