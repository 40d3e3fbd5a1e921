// The Secret Service store's own calls wait on the session bus: each is
// refused on a runtime worker and on the window's thread before it reaches
// the bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "core/credential_store.h"
#include "core/runtime.h"
#include "core/thread_marks.h"
#include "platform/secret_service_store.h"

namespace velta {
namespace {

// One store operation, run by both death tests below.
struct StoreCall {
    // Becomes the last part of the test's name, so it must hold only letters, digits and
    // underscores, and be unique.
    const char* name;
    // Part of a regular expression, which is why its parentheses are escaped.
    const char* named_in_refusal;
    std::function<void(platform::SecretServiceStore&)> call;
};

const StoreCall kCalls[] = {
    {"get", "Secret Service lookup \\(SecretServiceStore::get\\)",
     [](platform::SecretServiceStore& s) { (void)s.get(kCredentialService, "someone"); }},
    {"set", "Secret Service store \\(SecretServiceStore::set\\)",
     [](platform::SecretServiceStore& s) { (void)s.set(kCredentialService, "someone", "secret"); }},
    {"remove", "Secret Service clear \\(SecretServiceStore::remove\\)",
     [](platform::SecretServiceStore& s) { (void)s.remove(kCredentialService, "someone"); }},
};

// A call that went through reaches no one's keyring: there is no bus.
void without_a_bus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); }

// Takes the call by reference; that holds because the test blocks on the future until the
// coroutine has ended.
Task<void> call_on_worker(const StoreCall& c) {
    platform::SecretServiceStore store;
    c.call(store);
    co_return;
}

class SecretServiceStoreRefusals : public ::testing::TestWithParam<StoreCall> {
protected:
    // The threadsafe style starts the binary afresh for each death test instead of only forking,
    // which matters as the statements start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SecretServiceStoreRefusals, ARuntimeWorkerIsRefusedTheCall) {
    const StoreCall& c = GetParam();
    // The block runs in the child process, so the changed bus address does not reach the other
    // tests. If the call returned, the block would end normally and the test would fail.
    EXPECT_DEATH(
        {
            without_a_bus();
            Runtime rt(2, 1);
            asio::co_spawn(rt.executor(), call_on_worker(c), asio::use_future).get();
        },
        std::string("blocking call on a runtime worker thread: ") + c.named_in_refusal);
}

TEST_P(SecretServiceStoreRefusals, TheWindowsThreadIsRefusedTheCall) {
    const StoreCall& c = GetParam();
    EXPECT_DEATH(
        {
            without_a_bus();
            std::thread window([&] {
                // The mark must be set on the new thread itself and before the call, because the
                // refusal depends on the thread that makes the call.
                mark_this_thread(ThreadMark::window);
                platform::SecretServiceStore store;
                c.call(store);
            });
            window.join();
        },
        std::string("blocking call on the window's thread: ") + c.named_in_refusal);
}

// Gives names such as Calls/SecretServiceStoreRefusals.TheWindowsThreadIsRefusedTheCall/get.
INSTANTIATE_TEST_SUITE_P(Calls, SecretServiceStoreRefusals, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta
