// Crash reports end to end: a child process (this binary, in child mode)
// installs the process's crash client pointed at a loopback receiver and dies
// of an exception escaping a thread. Nothing may arrive without consent; with
// consent the scrubbed event arrives with no address, home folder or mail text.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diagnostics/crash_reports.h"
#include "diagnostics/diagnostics_switch.h"
#include "json/parse.h"
#include "support/child_process.h"
#include "support/loopback_http_receiver.h"
#include "support/patience.h"

namespace velta::diagnostics {
namespace {

constexpr const char* kChildVariable = "CORVANE_CRASH_CHILD";
constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kFaultText =
    "database: cannot store the mail of alice@example.com in /home/alice/Mail: "
    "Bonjour Marc, voici la facture";

// Child mode runs before any test: consent from the variable, the crash
// client, a module loaded from a user's home folder, then a fatal fault.
[[maybe_unused]] const bool kChildRan = [] {
    const char* mode = std::getenv(kChildVariable);
    if (!mode) return false;
    set_diagnostics_enabled(std::string_view(mode) == "consent");
    init_crash_reports();
    if (const char* module = std::getenv("CORVANE_CRASH_MODULE")) dlopen(module, RTLD_NOW | RTLD_LOCAL);
    std::thread([] { throw std::runtime_error(kFaultText); }).join();
    std::_Exit(0);  // not reached: the fault ends the process
}();

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

class CrashReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvane-crash-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root_ = tmpl;
        module_ = root_ / "home" / "alice" / "lib" / "vec0.so";
        std::filesystem::create_directories(module_.parent_path());
        std::filesystem::copy_file(CORVANE_VEC0_SO, module_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Runs the child to its end; true when it died of the fault.
    bool run_child(const std::string& mode) {
        std::string dsn = fmt::format("http://{}@127.0.0.1:{}/1", kPublicKey, receiver_.port());
        auto child = corvane_test::ChildProcess::spawn(
            {self_path(), "--gtest_filter=-*"},
            {{kChildVariable, mode}, {std::string(kCrashReportDsnVariable), dsn},
             {"CORVANE_CRASH_MODULE", module_.string()},
             {"ASAN_OPTIONS", corvane_test::sanitizer_options_with("ASAN_OPTIONS", "detect_leaks=0")}},
            (root_ / "child.log").string());
        if (!child) return false;
        int status = 0;
        bool ended = corvane_test::wait_until(
            [&] { return waitpid(child->pid(), &status, WNOHANG) == child->pid(); },
            std::chrono::seconds(60));
        return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    }

    std::filesystem::path root_, module_;
    corvane_test::LoopbackHttpReceiver receiver_;
};

TEST_F(CrashReportsTest, NothingLeavesWithoutConsent) {
    ASSERT_TRUE(run_child("no-consent")) << corvane_test::read_file((root_ / "child.log").string());
    // The client flushes before the process ends, so a report would be here by now.
    EXPECT_TRUE(receiver_.requests().empty());
}

TEST_F(CrashReportsTest, TheScrubbedEventArrivesWithConsent) {
    ASSERT_TRUE(run_child("consent")) << corvane_test::read_file((root_ / "child.log").string());
    ASSERT_TRUE(receiver_.wait_for(1, velta::test::kPatience));
    auto requests = receiver_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/1/envelope/");
    EXPECT_EQ(r.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_NE(r.headers.at("x-sentry-auth").find(std::string("sentry_key=") + kPublicKey), std::string::npos);

    for (const char* personal : {"alice@example.com", "/home/alice", "Bonjour", "facture", "Marc"})
        EXPECT_EQ(r.body.find(personal), std::string::npos) << personal;

    // Envelope: header line, item header line, event.
    std::size_t first = r.body.find('\n');
    std::size_t second = r.body.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    auto header = json::parse(r.body.substr(0, first));
    auto item = json::parse(r.body.substr(first + 1, second - first - 1));
    auto event = json::parse(r.body.substr(second + 1));
    ASSERT_TRUE(header.ok() && item.ok() && event.ok());
    EXPECT_EQ(*item->find("type"), json::Value("event"));
    EXPECT_EQ(*header->find("event_id"), *event->find("event_id"));

    EXPECT_EQ(*event->find("release"), json::Value("velta-mails@0.2.3"));
    EXPECT_EQ(*event->find("environment"), json::Value("production"));
    EXPECT_EQ(*event->find("level"), json::Value("fatal"));
    const json::Value& exception = event->find("exception")->find("values")->as_array().at(0);
    EXPECT_EQ(*exception.find("value"), json::Value("error:db"));
    EXPECT_EQ(*exception.find("type"), json::Value("std::runtime_error"));
    EXPECT_FALSE(exception.find("stacktrace")->find("frames")->as_array().empty());
    for (const auto& [name, context] : event->find("contexts")->as_object())
        EXPECT_TRUE(name == "os" || name == "runtime" || name == "cxx") << name;

    bool module_redacted = false;
    for (const auto& image : event->find("debug_meta")->find("images")->as_array()) {
        const std::string& file = image.find("code_file")->as_string();
        module_redacted = module_redacted || file.ends_with("/home/[user]/lib/vec0.so");
    }
    EXPECT_TRUE(module_redacted);
}

}  // namespace
}  // namespace velta::diagnostics
