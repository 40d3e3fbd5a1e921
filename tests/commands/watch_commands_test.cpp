// The commands of the offline download and the live watch through the
// dispatcher: their argument errors, and a download's final event.
#include <gtest/gtest.h>

#include <mutex>

#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/runtime.h"
#include "mail/offline/offline_downloads.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "support/reply_capture.h"
#include "support/patience.h"

namespace velta::commands {
namespace {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;

// Runs one command against an app of its own, in a temporary directory. The event sink captures
// this and can be called off the test's thread, so both it and the tests' reads of events take mu.
// The mutex also makes the struct impossible to copy or move, which keeps the captured pointer
// valid.
struct Fixture {
    storage::testing::TempDir dir;
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    Runtime rt{2, 2};
    app::AppHandle app{rt, [this](std::string_view name, std::string_view payload) -> Result<Unit> {
                           std::lock_guard lock(mu);
                           events.emplace_back(name, payload);
                           return Unit{};
                       }};
    std::shared_ptr<storage::Db> db;

    Fixture() {
        app.manage(app::AppState::create(dir.path()));
        db = storage::testing::open_or_die(app.state()->db_path());
        // The database opened here is the one handed to the startup state, so rows a test writes
        // through db are there for the commands it sends.
        app.state()->startup()->fill_database(db);
    }
    // The runtime is stopped while the event list, the mutex and the database are still alive; the
    // members are destroyed only after this body.
    ~Fixture() { rt.stop(); }
    Reply answer(const std::string& name, const std::string& args) {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        // When no reply came, the EXPECT above has recorded it; the empty Reply lets the test go
        // on without reading an empty optional.
        return r.value_or(Reply{});
    }
    // The final "mail:download" event, waited for in real time (bounded).
    std::optional<std::string> final_download_event() {
        std::optional<std::string> found;
        (void)velta::test::eventually([&] {
            std::lock_guard lock(mu);
            // An empty folder marks the event that closes the whole download, so events that name
            // a folder are passed over.
            for (const auto& [name, payload] : events)
                if (name == "mail:download" && payload.find("\"folder\":\"\"") != std::string::npos) {
                    found = payload;
                    return true;
                }
            return false;
        });
        // Empty when the wait ran out, so callers check it before reading the text.
        return found;
    }
};

TEST(WatchCommands, MissingOrMistypedArgumentsAreRefusedBeforeAnythingStarts) {
    Fixture f;
    const struct {
        const char* command;
        const char* args;
        const char* text;
    } cases[] = {
        {"start_mailbox_download", "{}",
         "invalid args `accountId` for command `start_mailbox_download`: command start_mailbox_download missing "
         "required key accountId"},
        {"live_watch_start", R"({"accountId":"a"})",
         "invalid args `folder` for command `live_watch_start`: command live_watch_start missing required key folder"},
        {"live_watch_start", R"({"accountId":"a","folder":7})",
         "invalid args `folder` for command `live_watch_start`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A refusal is a Reply with false and the message as a JSON string. A missing key and a
        // key of the wrong type give different texts: folder left out is "missing required key",
        // folder 7 is "invalid type".
        EXPECT_EQ(f.answer(c.command, c.args), (Reply{false, test::json_string(c.text)}));
    }
    EXPECT_FALSE(mail::offline_downloads().is_running("a"));
}

TEST(WatchCommands, ADownloadAnswersAtOnceAndEndsWithItsFinalEvent) {
    const struct {
        const char* what;
        bool pop3;
        std::string final_event;
    } cases[] = {
        {"unknown account", false,
         R"({"accountId":"nobody","phase":"error","folder":"","folderIndex":0,"folderCount":0,"done":0,"total":0,"error":"not found: compte nobody"})"},
        {"POP3 account", true,
         R"({"accountId":"pop","phase":"done","folder":"","folderIndex":0,"folderCount":0,"done":0,"total":0,"error":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new fixture, so the final event of one download cannot satisfy the wait
        // of the next.
        Fixture f;
        std::string id = c.pop3 ? "pop" : "nobody";
        // Only the POP3 case stores its account, and it does so before the command is sent;
        // "nobody" stays unknown to the database.
        if (c.pop3) {
            Account a;
            a.id = id;
            a.email = "pop@test.local";
            a.protocol = IncomingProtocol::Pop3;
            ASSERT_TRUE(storage::db_upsert_account(*f.db, a).ok());
        }
        // The reply is a plain success even for the unknown account: that failure is reported in
        // the event, not in the answer.
        EXPECT_EQ(f.answer("start_mailbox_download", R"({"accountId":")" + id + "\"}"), (Reply{true, "null"}));
        auto last = f.final_download_event();
        ASSERT_TRUE(last);
        EXPECT_EQ(*last, c.final_event);
        // Checked once, without waiting, so the entry must already be removed when the event is
        // sent. A listener may then start the same download again at once.
        EXPECT_FALSE(mail::offline_downloads().is_running(id)) << "the entry goes before the final event";
    }
}

}  // namespace
}  // namespace velta::commands
