#pragma once
// The directory client against the stand-in for the maker's services: a
// runtime, the manual clock (the time limit and the token cache run on
// it), English texts, and an empty identity-token cache before and after.

#include <boost/asio/use_future.hpp>

#include <optional>
#include <string>

#include "core/runtime.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "support/fake_maker_services.h"
#include "support/manual_clock.h"
#include "support/test_ca.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_http.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::veltatransfer {
using test::FakeMakerServices;
using test::FakeReply;
using test::SeenRequest;
using test::ServiceBase;
}  // namespace velta::veltatransfer

namespace velta::veltatransfer::testing {

// 2024-06-01T00:00:00Z, where the manual clock starts.
inline constexpr std::int64_t kClockStart = 1717200000;

struct DirectoryFixture {
    Runtime rt{1, 2};
    test::ManualClock clock;
    FakeMakerServices services;
    DirectoryContext ctx;
    UiLanguage saved_language = ui_language();

    explicit DirectoryFixture(bool tls = false, test::FakeServicesModel model = test::default_services_model())
        : services(tls, std::move(model)) {
        ctx.http.engine = http::Engine::create(rt.executor());
        ctx.http.blocking = rt.blocking_executor();
        ctx.http.extra_ca_pem = test::test_certificates().ca_pem;
        ctx.clock = &clock;
        ctx.builtin_directory_base = "https://directory.invalid";
        forget_identity_token();
        set_ui_language(UiLanguage::English);
    }
    ~DirectoryFixture() {
        set_ui_language(saved_language);
        forget_identity_token();
    }

    // Signed in to the stand-in, both bases as the settings would hold them.
    DirectoryConfig config(std::optional<std::string> session = std::string(test::kDefaultSessionToken)) const {
        return DirectoryConfig{services.directory_base_url(), services.api_base_url(), std::move(session)};
    }

    template <class T>
    T run(Task<T> task) {
        auto boxed = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
        return *asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future).get();
    }
    template <class T>
    std::future<std::optional<T>> start(Task<T> task) {
        auto boxed = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
        return asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future);
    }

    std::vector<SeenRequest> api() const { return services.requests(ServiceBase::Api); }
    std::vector<SeenRequest> directory() const { return services.requests(ServiceBase::Directory); }
};

// "METHOD target" of each request, for asserting on the order of calls.
inline std::vector<std::string> lines_of(const std::vector<SeenRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.target);
    return out;
}

template <class T>
std::string failure_text(const DirectoryResult<T>& r) {
    return r.ok() ? std::string("<succeeded>") : r.failure().message;
}

}  // namespace velta::veltatransfer::testing
