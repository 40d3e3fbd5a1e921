#pragma once
// The application as the lists feature sees it: a real database in a
// temporary directory, the stand-in for the maker's services (its API base
// stored as "listes_base_url"), a directory session, English texts, and
// commands called through the dispatcher.

#include <boost/asio/use_future.hpp>

#include <functional>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/memory_credential_store.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "lists/lists_client.h"
#include "records/reports.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/fake_maker_services.h"
#include "support/reply_capture.h"
#include "support/manual_clock.h"
#include "support/test_ca.h"
#include "support/test_certs.h"
#include "mail/tls/trust_anchors.h"

namespace velta::lists::testing {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;
using test::FakeMakerServices;
using test::FakeReply;
using test::SeenRequest;
using test::ServiceBase;

inline Reply ok(std::string json) { return {true, std::move(json)}; }
// Error texts reach the caller as JSON strings, so the plain text is quoted and escaped here,
// while ok takes finished JSON.
inline Reply failed(std::string_view text) { return {false, test::json_string(text)}; }

// A mailing of acc-1 to the sample "Annonces" list, as the store keeps it.
inline NewsletterJob annonces_job(std::string id, std::string status) {
    NewsletterJob j;
    j.id = std::move(id);
    j.account_id = "acc-1";
    j.list_id = "list-annonces";
    j.list_name = "Annonces";
    j.subject = "S";
    j.body_text = "B";
    j.status = std::move(status);
    return j;
}

inline test::FakeServicesModel model_with_lists() {
    auto m = test::default_services_model();
    m.lists = test::sample_lists();
    return m;
}

// Member order matters: dir comes first and so is destroyed last, after the application whose
// database lies in it, and rt and clock come before app, whose constructor takes them.
struct ListsFixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    test::ManualClock clock;  // the pace between newsletter messages waits on it
    app::AppHandle app;
    app::AppState* state = nullptr;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    FakeMakerServices services;
    UiLanguage saved_language = ui_language();
    std::vector<std::pair<std::string, std::string>> events;
    std::mutex events_mu;
    // Called on the emitting task's thread, before the emission returns;
    // set before anything emits.
    std::function<void(const std::string& name, const std::string& payload)> on_event;

    // `trust_pem`: the roots mail sessions trust (the test leaves' CA when empty).
    explicit ListsFixture(test::FakeServicesModel model = model_with_lists(), std::string trust_pem = {})
        : app(rt, [this](std::string_view name, std::string_view payload) -> Result<Unit> {
              {
                  // The lock ends before on_event runs, so a handler may block or call
                  // events_named without a deadlock; the event is already recorded by then.
                  std::lock_guard lock(events_mu);
                  events.emplace_back(std::string(name), std::string(payload));
              }
              if (on_event) on_event(std::string(name), std::string(payload));
              return Unit{};
          }, clock),
          services(false, std::move(model)) {
        app::AppStateOptions options;
        options.credentials = store;
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        env.extra_ca_pem = test::test_certificates().ca_pem;
        options.http = env;
        if (trust_pem.empty()) trust_pem = test::test_certs().ca.cert_pem;
        options.mail_trust = tls::TrustAnchors::from_pem(trust_pem).value();
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        // The database has to be in place before set_setting, which fetches it through state.
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        set_setting(std::string(kListsBaseUrlSetting), services.api_base_url());
        set_setting("directory_session_token", std::string(test::kDefaultSessionToken));
        set_ui_language(UiLanguage::English);
    }
    ~ListsFixture() { set_ui_language(saved_language); }

    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }
    void set_setting(const std::string& key, const std::string& value) {
        // ASSERT returns from this helper alone; the test that called it goes on with the failure
        // recorded.
        ASSERT_TRUE(storage::db_set_setting(*db(), key, value).ok());
    }
    void sign_out() { set_setting("directory_session_token", ""); }

    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture);
        EXPECT_TRUE(commands::dispatch_command(app, inv)) << name;
        // When the wait ends without a reply the result is empty: the failure is recorded and a
        // default Reply returned, so the test does not stop here.
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }

    // The lists service's requests, "METHOD target".
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : services.requests(ServiceBase::Api)) out.push_back(r.method + " " + r.target);
        return out;
    }
    std::vector<SeenRequest> requests() const { return services.requests(ServiceBase::Api); }

    std::vector<std::pair<std::string, std::string>> events_named(std::string_view name) {
        std::lock_guard lock(events_mu);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : events)
            if (e.first == name) out.push_back(e);
        return out;
    }

    // Blocks until the task has finished on the runtime's executor; get rethrows what the task
    // threw.
    void run(Task<void> task) { asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get(); }
    template <class T>
    T run(Task<T> task) {
        // co_spawn needs a default value of the result type for the case of an exception, so the
        // optional lets T do without a default constructor. The lambda captures nothing and takes
        // the task as a parameter, which the coroutine frame keeps alive.
        auto boxed = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
        return *asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future).get();
    }
};

}  // namespace velta::lists::testing
