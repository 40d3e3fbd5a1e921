// The road of every answer to the page, in the real window and at length:
// tens of thousands of calls of every size and kind from the page, a person
// going through a mailbox with the keys, and calls left waiting on servers
// that never speak. Each case starts its own program and ends with it alive.
// While the answers and the keys flow, the program emits events to the page
// too; the program's log tells how often it answered each call.
// Each case is a suite of its own: the window shards take whole suites, so
// the three long cases run in three shards, not one after the other.
//
// CORVANE_TEST_PROGRAM names another build of the test program (the run's
// optimised one), for the first two cases.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/page_actions.h"
#include "support/x_input.h"
#include "support/patience.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace page_road_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

// The program answers and its process is there.
::testing::AssertionResult alive(CorvaneWindow& window) {
    json pid;
    try {
        pid = window.invoke("test_pid");
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "the window no longer answers: " << e.what();
    }
    if (pid["ok"] != true || !pid["value"].is_number()) return ::testing::AssertionFailure() << pid.dump();
    if (::kill(pid["value"].get<int>(), 0) != 0) return ::testing::AssertionFailure() << "no process " << pid.dump();
    return ::testing::AssertionSuccess();
}

// The shell's own line for each call it takes and each answer it gives.
const std::map<std::string, std::string> kCallLines = {
    {"CORVANE_LOG", "info,velta_mails_lib=debug,velta_mails_lib::platform::shell=trace"}};

// How the shell answered the calls of the page, from its log: the calls it
// took and those it gave no answer.
struct AnswerCounts {
    std::size_t calls = 0;
    std::size_t unanswered = 0;
};

AnswerCounts answer_counts(const std::string& log) {
    std::set<unsigned long long> taken;
    std::set<unsigned long long> answered;
    constexpr std::string_view kLine = "page : appel ";
    for (auto at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1)) {
        char* end = nullptr;
        const unsigned long long id = std::strtoull(log.c_str() + at + kLine.size(), &end, 10);
        const std::string_view rest(end, static_cast<std::size_t>(log.c_str() + log.size() - end));
        if (rest.starts_with(" reçu")) taken.insert(id);
        else if (rest.starts_with(" répondu")) answered.insert(id);
    }
    AnswerCounts c;
    c.calls = taken.size();
    for (unsigned long long id : taken) c.unanswered += answered.count(id) == 0 ? 1 : 0;
    return c;
}

// Emits "test:road" events from the program while the rest of the case runs,
// until window.__events.stop: rounds arguments[0] ms apart, each of three
// calls sent at once, each emitting eight events together, so that many are
// on their way to the page at once (the calls reach the window's thread in
// the order sent, and each emits its own in order). The page's listener
// records each payload's number.
constexpr const char* kEventFlow = R"JS(
  const S = window.__CORVANE_SHELL__;
  const pause = arguments[0];
  const e = window.__events = { stop: false, emitted: 0, got: [], done: false, error: null };
  const handler = S.transformCallback((m) => e.got.push(m.payload.n));
  (async () => {
    await S.invoke("plugin:event|listen", { event: "test:road", target: { kind: "Any" }, handler });
    while (!e.stop) {
      const calls = [];
      for (let c = 0; c < 3; c++) {
        const texts = [];
        for (let i = 0; i < 8; i++) texts.push(JSON.stringify({ n: e.emitted++ }));
        calls.push(S.invoke("test_emit_texts", { event: "test:road", texts }));
      }
      await Promise.all(calls);
      if (pause > 0) await new Promise((res) => setTimeout(res, pause));
    }
    e.done = true;
  })().catch((err) => { e.error = String(err); e.done = true; });
  return null;
)JS";

constexpr const char* kEventsProgress = R"JS(
  const e = window.__events;
  e.stop = true;
  const disorder = e.got.findIndex((n, i) => n !== i);
  return { done: e.done && e.got.length >= e.emitted, emitted: e.emitted, got: e.got.length,
           disorder, error: e.error };
)JS";

// Stops the event flow: at least `least` events were emitted and the page
// received each once and in order.
::testing::AssertionResult events_arrived_once_in_order(CorvaneWindow& window, int least) {
    const auto deadline = std::chrono::steady_clock::now() + velta::test::kPatience;
    json e;
    do {
        e = window.session().execute(kEventsProgress);
        if (e["done"] == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    if (e["done"] != true || e["error"] != nullptr || e["got"] != e["emitted"] || e["disorder"] != -1 ||
        e["emitted"].get<int>() < least)
        return ::testing::AssertionFailure() << e.dump();
    return ::testing::AssertionSuccess() << e.dump();
}

// The last lines of the program's log, for a failure's message.
std::string log_tail(const CorvaneWindow& window) {
    const std::string log = window.log();
    return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
}

// Polls `script` (a page expression answering an object with `done`) until
// it is done or `limit` passes; an error of the driver (the program gone)
// ends the wait with that error.
json poll_until_done(CorvaneWindow& window, const std::string& script, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            last = window.session().execute(script);
        } catch (const std::exception& e) {
            return {{"driverError", e.what()}, {"last", last}};
        }
        if (last.is_object() && last.value("done", false)) return last;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return {{"timedOut", true}, {"last", last}};
}

// ---------------------------------------------------------------- answers

// The loop the page runs: 50,000 calls, 16 at a time, of answers of 2 bytes,
// 600 bytes, 60 KB and 1 MB, error answers of the command, the shell's
// not-found and argument answers; then 2,000 calls 20 ms apart. Each call
// records whether it settled with its own value.
constexpr const char* kAnswerLoop = R"JS(
  const S = window.__CORVANE_SHELL__;
  const r = window.__road = { done: false, started: 0, settled: 0, wrong: [], phase: "mixed" };
  const sized = (seq, length) => {
    const unit = String(seq) + ";";
    return unit.repeat(Math.ceil(length / unit.length) + 1).slice(0, length);
  };
  const lengths = { tiny: 0, prefs: 598, big: 60 * 1024 - 2, huge: 1024 * 1024 - 2 };
  const kinds = ["tiny", "prefs", "failed", "unknown", "tiny", "big", "prefs", "arguments", "tiny", "prefs"];
  function call(seq) {
    const kind = seq % 100 === 50 ? "huge" : kinds[seq % kinds.length];
    if (kind === "unknown")
      return [S.invoke("test_unknown_" + seq, {}), false, "Command test_unknown_" + seq + " not found"];
    if (kind === "arguments")
      return [S.invoke("plugin:path|join", [seq]), false, "invalid args for command join: not a JSON object"];
    const fail = kind === "failed";
    const length = fail ? lengths.prefs : lengths[kind];
    return [S.invoke("test_sized", { seq, length, fail }), !fail, sized(seq, length)];
  }
  function track(seq) {
    r.started++;
    const [promise, ok, want] = call(seq);
    const settle = (wasOk, got) => {
      r.settled++;
      if (wasOk !== ok || got !== want) {
        if (r.wrong.length < 5)
          r.wrong.push({ seq, ok: wasOk, got: typeof got === "string" ? got.slice(0, 80) : String(got), want: want.slice(0, 80) });
        else r.wrong.push(seq);
      }
    };
    return promise.then((v) => settle(true, v), (e) => settle(false, e));
  }
  (async () => {
    let next = 0;
    const worker = async () => { while (next < 50000) await track(next++); };
    await Promise.all(Array.from({ length: 16 }, worker));
    r.phase = "paced";
    const paced = [];
    for (let i = 0; i < 2000; i++) {
      paced.push(track(50000 + i));
      await new Promise((res) => setTimeout(res, 20));
    }
    await Promise.all(paced);
    r.done = true;
  })().catch((e) => { r.error = String(e); r.done = true; });
  return null;
)JS";

constexpr const char* kAnswerProgress = R"JS(
  const r = window.__road;
  return r ? { done: r.done, phase: r.phase, started: r.started, settled: r.settled,
               wrongCount: r.wrong.length, wrong: r.wrong.slice(0, 5), error: r.error || null } : null;
)JS";

TEST(PageRoadAnswers, FiftyThousandAnswersOfEverySizeAndKindEachReachTheirCallOnce) {
    auto started = CorvaneWindow::start("page_road_answers", kCallLines);
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    CorvaneWindow& window = *started.window;
    // A fresh profile: the first-run screen, whose page has the shell's interface.
    ASSERT_TRUE(corvane_test::PageSteps(window).shown("Connect your address")) << log_tail(window);

    window.session().execute(kEventFlow, json::array({10}));
    window.session().execute(kAnswerLoop);
    const json r = poll_until_done(window, kAnswerProgress, std::chrono::seconds(1500));
    ASSERT_FALSE(r.contains("driverError") || r.contains("timedOut")) << r.dump() << "\n" << log_tail(window);
    EXPECT_EQ(r["error"], nullptr);
    EXPECT_EQ(r["started"], 52000);
    EXPECT_EQ(r["settled"], 52000) << r.dump();
    EXPECT_EQ(r["wrongCount"], 0) << r["wrong"].dump();
    EXPECT_TRUE(events_arrived_once_in_order(window, 1000));
    EXPECT_TRUE(alive(window)) << log_tail(window);
    // Every call the shell took, the page's own and the test's, got its answer.
    const AnswerCounts c = answer_counts(window.log());
    EXPECT_GE(c.calls, 52000u);
    EXPECT_EQ(c.unanswered, 0u);
    window.finish(::testing::Test::HasFailure());
}

// ---------------------------------------------------------------- keys

constexpr std::uint32_t kMails = 200;

std::string subject_of(std::uint32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Road note %03u", n);
    return buf;
}

// A body of some 80 KB, as a real mailbox's newsletters are:
// each opening answers the page that much.
std::string body_of(std::uint32_t n) {
    std::string body;
    for (int line = 0; body.size() < 80000; ++line)
        body += "Mile " + std::to_string(n) + ", line " + std::to_string(line) +
                ": the road goes on past the harbour, the mill and the old bridge.\r\n";
    return body;
}


// The calls of `name` (with its line's end) the program's log shows.
std::size_t count_calls(const std::string& log, const std::string& name) {
    const std::string line = "ipc: appel : " + name;
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

TEST(PageRoadKeys, FiveHundredKeysThroughAMailboxLeaveTheProgramAlive) {
    if (std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto started = CorvaneWindow::start("page_road_keys", kCallLines);
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    CorvaneWindow& window = *started.window;
    auto& dovecot = velta::test::DovecotPeer::shared();
    const auto me = dovecot.new_user("road");
    for (std::uint32_t n = 1; n <= kMails; ++n) {
        char date[48];
        std::snprintf(date, sizeof date, "%02u Nov 2026 %02u:%02u:00 +0000", 1 + n % 28, n % 24, n % 60);
        dovecot.save(me, "INBOX",
                     corvane_test::plain_mail("Rhea Road <rhea@example.test>", me.name, subject_of(n),
                                              "<road" + std::to_string(n) + "@test.local>", date,
                                              body_of(n)));
    }
    window.invoke("set_ui_language", {{"code", "en"}});
    const json account = corvane_test::loopback_imap_account(me.name, "Road Runner", dovecot.imaps_port());
    const json saved = window.invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    window.load();
    corvane_test::PageSteps page(window, std::chrono::seconds(90));
    ASSERT_TRUE(page.booted()) << log_tail(window);
    ASSERT_TRUE(page.until([&] {
        return window.session().execute("return document.querySelectorAll('li[data-row-key]').length >= 20;") == true;
    })) << log_tail(window);

    // The list clicked once, as a person starts.
    json at;
    ASSERT_TRUE(page.until([&] {
        return (at = window.session().execute(corvane_test::kScreenCentreScript, json::array({"li[data-row-key] button"}))).is_array();
    }));
    ASSERT_TRUE(corvane_test::x_click(window, at[0], at[1], 1));
    // Every key the page gets, in the order it gets them, each as its
    // shortcuts left it: the key when they took it, "!" and the key when not.
    window.session().execute(R"JS(
      window.__keys = "";
      window.addEventListener('keydown', (e) => setTimeout(() => {
        window.__keys += (e.defaultPrevented ? "" : "!") + e.key;
      }), true);
      return null;)JS");
    // Events at the pace of a download's progress: back to back, the
    // mailbox's page fell behind the keys on the optimised program.
    window.session().execute(kEventFlow, json::array({100}));
    // The click's own opening is in before the keys' are counted.
    ASSERT_TRUE(page.until([&] { return count_calls(window.log(), "fetch_email\n") >= 1; })) << log_tail(window);
    const std::size_t mails_before = count_calls(window.log(), "fetch_email\n");
    // j down through all the mails (the list reading its further pages), then
    // k back up, 500 keys at a person's quick pace.
    std::string sent;
    for (int round = 0; round < 10; ++round) {
        const std::string keys(50, round < 5 ? 'j' : 'k');
        ASSERT_TRUE(corvane_test::x_type(window, keys, 30)) << "round " << round;
        sent += keys;
        ASSERT_TRUE(alive(window)) << "after " << sent.size() << " keys\n" << log_tail(window);
    }
    // The page may fall behind the keys (its pace is the keys benchmark's,
    // bench/keys-bench.sh): what is checked here is
    // that each key sent is taken by its shortcut once and in order. The
    // catch-up is waited for while the page takes keys; one that takes none
    // for 30 s has stopped.
    std::string got;
    auto last_move = std::chrono::steady_clock::now();
    while (got.size() < sent.size() && std::chrono::steady_clock::now() - last_move < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string now = window.session().execute("return window.__keys;").get<std::string>();
        if (now.size() != got.size()) last_move = std::chrono::steady_clock::now();
        got = now;
    }
    EXPECT_EQ(got, sent) << "the page's keys, \"!\" before one its shortcuts left";
    // Every key that moved the selection opened its mail, whatever the pace:
    // the j's down from the first row to the last, the k's back up to the first
    // (the keys past either end move nothing). The openings may still be on
    // their way once the keys are taken.
    const std::size_t moves = 2 * (kMails - 1);
    std::size_t opened = 0;
    EXPECT_TRUE(page.until([&] { return (opened = count_calls(window.log(), "fetch_email\n") - mails_before) >= moves; }))
        << opened << " openings for " << moves << " moves";
    EXPECT_EQ(opened, moves);
    EXPECT_TRUE(events_arrived_once_in_order(window, 20));
    EXPECT_TRUE(alive(window)) << log_tail(window);
    window.finish(::testing::Test::HasFailure());
}

// ---------------------------------------------------------------- silent servers

// A loopback listener that accepts every connection and never writes.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::lock_guard lock(mutex_);
                held_.push_back(c);
            }
        });
    }
    ~SilentListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }
    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> held_;
};

// The calls a mailbox makes first, against every account, left running in
// the page; each records its answer when its time limit has passed.
constexpr const char* kSilentCalls = R"JS(
  const S = window.__CORVANE_SHELL__;
  const r = window.__silent = { done: false, answers: [] };
  const calls = [];
  for (const id of arguments[0]) {
    for (const [cmd, args] of [["fetch_emails", { accountId: id, folder: "INBOX", page: 0 }],
                               ["fetch_folders", { accountId: id }]]) {
      calls.push(S.invoke(cmd, args).then((v) => ({ cmd, ok: true }), (e) => ({ cmd, ok: false, error: String(e).slice(0, 120) })));
    }
  }
  Promise.all(calls).then((a) => { r.answers = a; r.done = true; });
  return calls.length;
)JS";

TEST(PageRoadIdle, AccountsSavedAgainstSilentServersAnsweredAtTheirLimitsThenIdleLeaveTheProgramAlive) {
    SilentListener imap;
    SilentListener smtp;
    ASSERT_NE(imap.port(), 0);
    ASSERT_NE(smtp.port(), 0);
    auto started = CorvaneWindow::start("page_road_silent");
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    CorvaneWindow& window = *started.window;
    corvane_test::PageSteps page(window, std::chrono::seconds(60));
    // A fresh profile opens on the first-run screen, which saves the accounts.
    ASSERT_TRUE(page.shown("Connect your address")) << log_tail(window);
    json ids = json::array();
    for (const char* who : {"quiet@example.test", "hush@example.test"}) {
        const json account = {{"id", ""}, {"email", who}, {"displayName", "Quiet"}, {"imapHost", "127.0.0.1"},
                              {"imapPort", imap.port()}, {"imapSecurity", "ssl"}, {"smtpHost", "127.0.0.1"},
                              {"smtpPort", smtp.port()}, {"smtpSecurity", "ssl"}, {"allowInvalidCerts", false},
                              {"color", nullptr}, {"createdAt", 0}, {"protocol", "imap"}};
        const json saved = window.invoke("save_account", {{"req", {{"account", account}, {"password", "pw"}}}});
        ASSERT_EQ(saved["ok"], true) << saved.dump();
        ids.push_back(saved["value"]["id"]);
    }
    // The mailbox opens on them and its own calls wait on the servers too.
    window.load();
    ASSERT_TRUE(page.booted()) << log_tail(window);
    const json n = window.session().execute(kSilentCalls, json::array({ids}));
    ASSERT_EQ(n, 4);
    const json r = poll_until_done(window, "return window.__silent;", std::chrono::seconds(300));
    ASSERT_TRUE(r.value("done", false)) << r.dump() << "\n" << log_tail(window);
    for (const auto& a : r["answers"]) EXPECT_EQ(a["ok"], false) << a.dump();  // the servers never spoke
    EXPECT_GT(imap.accepted(), 0u);
    // Two minutes idle, the accounts' watchers and retries against the same silence.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ASSERT_TRUE(alive(window)) << "idle " << (i + 1) * 10 << " s\n" << log_tail(window);
    }
    window.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace page_road_e2e
