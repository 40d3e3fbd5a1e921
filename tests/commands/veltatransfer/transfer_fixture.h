#pragma once
// Program profiles signed in to one stand-in for the maker's services: each
// its own data directory, database, credential store and dispatcher, so two
// of them play two devices of one directory account. English texts and an
// empty identity-token cache around every test.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "json/convert.h"
#include "json/writer.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/fake_maker_services.h"
#include "support/reply_capture.h"
#include "support/stdin_pipe.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::commands::testing {

using test::FakeMakerServices;
using test::ReplyCapture;
using test::ServiceBase;
using Reply = ReplyCapture::Reply;

// A JSON string of any text, control characters escaped.
inline std::string json_text(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

inline Reply ok_reply(std::string json) { return {true, std::move(json)}; }
inline Reply failed_reply(std::string_view text) { return {false, json_text(text)}; }

struct Profile {
    storage::testing::TempDir dir;
    app::AppHandle app;
    app::AppState* state = nullptr;

    Profile(Runtime& rt, const FakeMakerServices& services, const std::string& session_token,
            Clock& clock = system_clock(), app::WatcherSpawner spawn_watcher = {})
        : app(rt, nullptr, clock) {
        app::AppStateOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.spawn_watcher = std::move(spawn_watcher);
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        options.http = env;
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        set("directory_base_url", services.directory_base_url());
        set("api_base_url", services.api_base_url());
        set("directory_session_token", session_token);
    }
    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }
    void set(std::string_view key, const std::string& value) {
        ASSERT_TRUE(storage::db_set_setting(*db(), key, value).ok()) << key;
    }

    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        EXPECT_LE(capture->count(), 1);
        return r.value_or(Reply{});
    }
    // As answer(), with the process's standard input a pipe that holds text
    // and stays open, as a terminal would: a command reading it would wait.
    Reply answer_beside_open_stdin(const std::string& name, const std::string& args = "{}") {
        test::StdinPipe input("typed at the terminal\n");
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " waited on standard input";
        if (!r) {
            input.release();
            r = capture->wait();
        }
        return r.value_or(Reply{});
    }
    // The answer read as T; a failed command or an unreadable answer fails the test.
    template <class T>
    T read(const std::string& name, const std::string& args = "{}") {
        const Reply r = answer(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.json;
        auto v = json::from_text<T>(r.json);
        EXPECT_TRUE(v.ok()) << name << ": " << r.json;
        return v.ok() ? std::move(v).value() : T{};
    }
};

// `name`'s answer, with `profile` let go as soon as the answer arrives and
// before the answering thread goes on, as a page closing on an answer would.
inline Reply answer_then_drop(std::optional<Profile>& profile, const std::string& name,
                              const std::string& args = "{}") {
    std::shared_ptr<test::HeldReplyCapture> capture;
    platform::Invocation inv = test::make_call(name, args, capture);
    EXPECT_TRUE(dispatch_command(profile->app, inv)) << name;
    auto r = capture->wait();
    EXPECT_TRUE(r) << name << " did not answer";
    profile.reset();
    EXPECT_TRUE(capture->release()) << name;
    return r.value_or(Reply{});
}

struct ServicesFixture : ::testing::Test {
    Runtime rt{2, 2};
    FakeMakerServices services;
    UiLanguage saved_language = ui_language();

    ServicesFixture() {
        veltatransfer::forget_identity_token();
        set_ui_language(UiLanguage::English);
    }
    ~ServicesFixture() override {
        set_ui_language(saved_language);
        veltatransfer::forget_identity_token();
    }
    std::vector<test::SeenRequest> directory() const { return services.requests(ServiceBase::Directory); }
};

}  // namespace velta::commands::testing
