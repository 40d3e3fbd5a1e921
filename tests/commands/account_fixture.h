#pragma once
// The application as the account commands see it: a real database in a
// temporary directory, the given credential store (and watcher factory),
// the HTTP environment with the test CA, provider settings whose mail hosts
// are the providers' and whose endpoints are loopback fakes, the given roots
// for mail sessions (the system's when none), and calls through the
// dispatcher.

#include <boost/asio/use_future.hpp>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "http/curl_engine.h"
#include "mail/tls/trust_anchors.h"
#include "json/convert.h"
#include "oauth/provider_settings.h"
#include "oauth/token_requests.h"
#include "records/account.h"
#include "storage/storage_test_support.h"
#include "support/reply_capture.h"
#include "support/test_ca.h"

namespace velta::commands::testing {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;

inline Reply ok(std::string json) { return {true, std::move(json)}; }
inline Reply failed(std::string_view text) { return {false, test::json_string(text)}; }

// An account signing in with a password at the example servers.
inline Account password_account(std::string id, std::string email = "me@example.org") {
    Account a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.imap_host = "imap.example.org";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 465;
    return a;
}

// save_account's arguments for `a` with `password`.
inline std::string save_account_args(const Account& a, const std::string& password) {
    return R"({"req":{"account":)" + json::to_text(a) + R"(,"password":)" + json::to_text(password) + "}}";
}

struct AccountFixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    app::AppState* state = nullptr;

    explicit AccountFixture(std::shared_ptr<CredentialStore> store,
                            std::chrono::milliseconds discovery_timeout = std::chrono::seconds(35),
                            app::WatcherSpawner spawn_watcher = {},
                            std::shared_ptr<const tls::TrustAnchors> mail_trust = nullptr) {
        app::AppStateOptions options;
        options.credentials = std::move(store);
        options.spawn_watcher = std::move(spawn_watcher);
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        env.extra_ca_pem = test::test_certificates().ca_pem;
        options.http = env;
        auto oauth_env = std::make_shared<oauth::OAuthEnvironment>();
        oauth_env->http = env;
        oauth_env->providers = oauth::build_provider_settings();
        options.oauth = oauth_env;
        options.discovery_timeout = discovery_timeout;
        options.mail_trust = std::move(mail_trust);
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
    }
    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }

    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
};

}  // namespace velta::commands::testing
