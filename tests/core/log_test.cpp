/*
 * Follows a log record from filter text to the bytes on standard error. The filter, configuration
 * and format cases work on plain values, with FakeEnv standing in for the real environment and a
 * fixed time for the clock. The LogInit cases change the environment, standard error and the
 * installed subscriber, so that work runs in a child process. The parent then judges by the exit
 * status or by the files the child's output was sent to.
 */
#include "core/log.h"
#include "core/log_filter.h"
#include "core/log_subscriber.h"
#include "platform/glib_log_bridge.h"
#include "platform/log_init.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

namespace velta::log {
namespace {

using L = Level;

// The longest matching target decides, even against a more generous shorter one. With
// "velta_mails_lib=debug,velta_mails_lib::imap=off" an Error from ::imap is hidden, while a Debug
// from ::smtp falls back to the shorter directive and is shown.
TEST(LogFilter, DirectivesDecideByMostSpecificTarget) {
    const struct {
        const char* filter_text;
        L level;
        const char* target;
        bool shown;
    } cases[] = {
        {"info,velta_mails_lib=debug", L::Debug, "velta_mails_lib::storage::db", true},
        {"info,velta_mails_lib=debug", L::Trace, "velta_mails_lib::storage::db", false},
        {"info,velta_mails_lib=debug", L::Debug, "hyper::client", false},
        {"info,velta_mails_lib=debug", L::Info, "hyper::client", true},
        // A target only covers its own module tree, not a name that merely starts alike.
        {"info,velta_mails_lib=debug", L::Debug, "velta_mails_library", false},
        {"warn,velta_mails_lib::storage=trace", L::Trace, "velta_mails_lib::storage::db", true},
        {"warn,velta_mails_lib::storage=trace", L::Info, "velta_mails_lib::mail", false},
        {"warn,velta_mails_lib::storage=trace", L::Warn, "velta_mails_lib::mail", true},
        {"velta_mails_lib=debug,velta_mails_lib::imap=off", L::Error, "velta_mails_lib::imap", false},
        {"velta_mails_lib=debug,velta_mails_lib::imap=off", L::Debug, "velta_mails_lib::smtp", true},
        // No bare level: other targets get errors only.
        {"velta_mails_lib=debug", L::Warn, "GLib-GIO", false},
        {"velta_mails_lib=debug", L::Error, "GLib-GIO", true},
        // A bare target enables everything for it.
        {"velta_mails_lib::sync", L::Trace, "velta_mails_lib::sync::x", true},
        // Level names in any case, blanks around directives, later duplicates win.
        {" WARN , velta_mails_lib = Debug ", L::Debug, "velta_mails_lib", true},
        {"velta_mails_lib=debug,velta_mails_lib=error", L::Warn, "velta_mails_lib", false},
        {"off", L::Error, "velta_mails_lib", false},
    };
    for (const auto& c : cases) {
        auto f = LogFilter::parse(c.filter_text);
        ASSERT_TRUE(f) << c.filter_text;
        EXPECT_EQ(f->enabled(c.level, c.target), c.shown) << c.filter_text << " / " << c.target;
    }
}

TEST(LogFilter, UnreadableSpecsAreRefused) {
    // One bad directive refuses the whole text, even beside a readable "info". A target followed
    // by "=" and nothing is an error, unlike the bare target above, which enables all levels.
    for (const char* filter_text : {"velta_mails_lib=loud", "=debug", "info,[span]=debug", "my target",
                             "info,velta_mails_lib=", "a{b}=info"}) {
        EXPECT_FALSE(LogFilter::parse(filter_text)) << filter_text;
    }
}

struct FakeEnv {
    std::map<std::string, std::string> vars;
    LogConfig config() const {
        // Returns null for an unset variable and "" for an empty one, as getenv does. The pointer
        // leads into `vars`, so it holds only while the FakeEnv lives unchanged.
        return config_from_environment([this](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        });
    }
};

TEST(LogConfig, FilterFromVariableElseDefault) {
    // Unset, unreadable and blank values all end in the default filter: Debug for the program's
    // own targets, Info for the others.
    for (const FakeEnv& env : {FakeEnv{}, FakeEnv{{{"CORVANE_LOG", "velta=loud"}}},
                               FakeEnv{{{"CORVANE_LOG", "  "}}}}) {
        LogConfig c = env.config();
        EXPECT_TRUE(c.filter.enabled(L::Debug, "velta_mails_lib::core::log"));
        EXPECT_FALSE(c.filter.enabled(L::Debug, "GLib-GIO"));
        EXPECT_TRUE(c.filter.enabled(L::Info, "GLib-GIO"));
    }
    // A readable value replaces the default and is not merged with it, so "warn" also hides the
    // program's own Info lines.
    LogConfig c = FakeEnv{{{"CORVANE_LOG", "warn"}}}.config();
    EXPECT_FALSE(c.filter.enabled(L::Info, "velta_mails_lib::core"));
}

TEST(LogConfig, NoColorOnlyWhenNonEmpty) {
    EXPECT_TRUE(FakeEnv{}.config().colour);
    FakeEnv empty{{{"NO_COLOR", ""}}};
    FakeEnv one{{{"NO_COLOR", "1"}}};
    EXPECT_TRUE(empty.config().colour);
    EXPECT_FALSE(one.config().colour);
}

TEST(LogSubscriber, OneLinePerRecordWithOrWithoutColour) {
    using namespace std::chrono;
    // 42 microseconds show that the fraction is padded to six digits: .000042.
    auto at = sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + microseconds{42};
    LogSubscriber plain({LogFilter::default_filter(), false}, stdout);
    // The level is padded to five characters, hence two blanks before INFO. The line break in the
    // message is written as a backslash and an n, so one record can't spread over two lines.
    EXPECT_EQ(plain.format(L::Info, "velta_mails_lib::core", "base ouverte\nsuite", at),
              "2024-03-05T07:08:09.000042Z  INFO velta_mails_lib::core: base ouverte\\nsuite\n");
    LogSubscriber coloured({LogFilter::default_filter(), true}, stdout);
    std::string line = coloured.format(L::Warn, "velta_mails_lib::core", "attention", at);
    // The colour codes enclose the padded level and are reset right after it, so the message keeps
    // the terminal's own colour.
    EXPECT_NE(line.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << line;
    EXPECT_NE(line.find("attention\n"), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The whole path of `run`: environment, standard error, GLib's records. In
// a process of its own: the subscriber it installs would otherwise be the one
// of the cases after it, which read the log through the capture.
void init_and_log_to_standard_error() {
    ::setenv("CORVANE_LOG", "info,velta_mails_lib=debug,Corvane-Test=warn", 1);
    ::setenv("NO_COLOR", "1", 1);
    // mkstemp writes the final name over the X characters, so this has to be a writable array, not
    // a pointer to a literal.
    char path[] = "/tmp/corvane-log-XXXXXX";
    int fd = ::mkstemp(path);
    // 2 marks a failed setup, 1 a failed check. The parent accepts 0 alone.
    if (fd < 0) std::_Exit(2);
    // Text buffered earlier must leave for the old standard error before the descriptor is
    // swapped.
    std::fflush(stderr);
    // Kept so that a mismatch can be reported on the real standard error after the capture.
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);

    bool first = init();
    // Must return false: the first call has already installed the subscriber.
    bool second = init();
    info("velta_mails_lib::core::log", "propre info {}", 1);
    debug("velta_mails_lib::core::log", "propre debug");
    // "hyper::client" has no directive of its own, so the bare "info" applies and drops this Debug
    // record.
    debug("hyper::client", "other debug");
    g_log("Corvane-Test", G_LOG_LEVEL_WARNING, "glib warning %d", 7);
    // MESSAGE maps to Info, below the "warn" set for Corvane-Test, so this record must not appear.
    g_log("Corvane-Test", G_LOG_LEVEL_MESSAGE, "glib message");

    // Has to come before the descriptor is switched back, or buffered lines would miss the file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    std::string out = read_file(path);
    ::unlink(path);

    const bool ok = first && !second && out.find(" INFO velta_mails_lib::core::log: propre info 1\n") != std::string::npos &&
                    out.find("DEBUG velta_mails_lib::core::log: propre debug\n") != std::string::npos &&
                    out.find("other debug") == std::string::npos &&
                    out.find(" WARN Corvane-Test: glib warning 7\n") != std::string::npos &&
                    out.find("glib message") == std::string::npos && out.find('\x1b') == std::string::npos;
    if (!ok) std::fprintf(stderr, "first %d second %d, standard error held:\n%s", first, second, out.c_str());
    // Ends the child here, without static destructors or exit handlers, with the status
    // EXPECT_EXIT looks for.
    std::_Exit(ok ? 0 : 1);
}

TEST(LogInit, WritesToStandardErrorAndTakesGlibRecords) {
    // A fresh process, whatever this one installed before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(init_and_log_to_standard_error(), ::testing::ExitedWithCode(0), "");
}

// A process killed outright keeps every line it logged before: each line
// reaches standard error whole, at once, whatever the stream is redirected to.
TEST(LogInit, LinesLoggedBeforeAKillAreOnStandardError) {
    char out_path[] = "/tmp/corvane-log-out-XXXXXX";
    char err_path[] = "/tmp/corvane-log-err-XXXXXX";
    int out_fd = ::mkstemp(out_path);
    int err_fd = ::mkstemp(err_path);
    ASSERT_GE(out_fd, 0);
    ASSERT_GE(err_fd, 0);
    // Text still buffered at the fork would be copied into the child and could turn up in the
    // files checked below.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never return into the test runner. It ends by the signal, with _exit as a
    // fallback.
    if (child == 0) {
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        ::setenv("NO_COLOR", "1", 1);
        (void)init();  // already installed when another case of this binary ran first
        // SIGKILL can't be caught, so nothing flushes at exit: the line is in the file only if
        // this call wrote it out itself.
        info("velta_mails_lib::core::log", "dernière ligne avant la fin");
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves that the child died by the kill and did not get as far as _exit(0), which would make
    // the check on the line worth less.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::close(out_fd);
    ::close(err_fd);
    const std::string out = read_file(out_path);
    const std::string err = read_file(err_path);
    ::unlink(out_path);
    ::unlink(err_path);
    EXPECT_NE(err.find(" INFO velta_mails_lib::core::log: dernière ligne avant la fin\n"), std::string::npos)
        << "stderr: " << err << "\nstdout: " << out;
    // Nothing may reach standard output, where log lines would mix with the program's own results.
    EXPECT_EQ(out, "");
}

TEST(GlibLogLevel, MapsSeverities) {
    EXPECT_EQ(platform::glib_log_level(G_LOG_LEVEL_CRITICAL), L::Error);
    EXPECT_EQ(platform::glib_log_level(G_LOG_LEVEL_WARNING), L::Warn);
    EXPECT_EQ(platform::glib_log_level(G_LOG_LEVEL_MESSAGE), L::Info);
    EXPECT_EQ(platform::glib_log_level(G_LOG_LEVEL_DEBUG), L::Debug);
}

}  // namespace
}  // namespace velta::log
