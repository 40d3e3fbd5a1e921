// Mail that arrives by itself, in the real window: once an account is saved
// its watcher catches up and idles on the inbox, and a message delivered by
// LMTP while the program runs reaches the page as "mail:inbox_changed" and
// shows in the list without the person asking for it.

#include <gtest/gtest.h>

#include <string>

#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace watch_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

// Records every "mail:" event of interest the back end sends to the page.
constexpr const char* kRecordEvents = R"(
  window.__watchEvents = window.__watchEvents || [];
  const shell = window.__CORVANE_SHELL__;
  for (const name of ["mail:inbox_changed", "mail:reachability"]) {
    const handler = shell.transformCallback((e) => window.__watchEvents.push({event: name, payload: e.payload}), false);
    shell.invoke("plugin:event|listen", {event: name, target: {kind: "Any"}, handler});
  }
  return true;
)";

constexpr const char* kEventsSeen = "return window.__watchEvents || [];";

TEST(WatchWindowE2e, DeliveredMailReachesTheOpenWindowByItself) {
    auto started = CorvaneWindow::start("watch_window_e2e");
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    CorvaneWindow& window = *started.window;
    auto& dovecot = velta::test::PostfixPeer::shared().mailstore();
    const auto me = dovecot.new_user("arrives");
    dovecot.save(me, "INBOX",
                 corvane_test::plain_mail("Ann Example <ann@example.test>", me.name, "Already here",
                                          "<here@test.local>", "01 Dec 2026 09:00:00 +0000", "Old news."));

    window.invoke("set_ui_language", {{"code", "en"}});
    corvane_test::PageSteps page(window);
    ASSERT_EQ(page.run(kRecordEvents), json(true));

    json account = {{"id", ""}, {"email", me.name}, {"displayName", "Robin Arrives"}, {"imapHost", "localhost"},
                    {"imapPort", dovecot.imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                    {"smtpPort", 9}, {"smtpSecurity", "ssl"}, {"color", nullptr}, {"createdAt", 0},
                    {"allowInvalidCerts", true}, {"protocol", "imap"}};
    json saved = window.invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const std::string account_id = saved["value"]["id"];

    auto count = [&](const std::string& name) {
        std::size_t n = 0;
        for (const auto& e : page.run(kEventsSeen))
            if (e["event"] == name && e["payload"]["accountId"] == account_id) ++n;
        return n;
    };
    // The watcher's first connection and its catch-up.
    ASSERT_TRUE(page.until([&] { return count("mail:inbox_changed") >= 1; })) << page.run(kEventsSeen).dump()
                                                                             << window.log();
    bool reachable = false;
    for (const auto& e : page.run(kEventsSeen))
        if (e["event"] == "mail:reachability" && e["payload"]["accountId"] == account_id)
            reachable = reachable || e["payload"]["reachable"] == true;
    EXPECT_TRUE(reachable) << page.run(kEventsSeen).dump();

    window.load();  // the inbox view of the saved account, with a fresh recorder
    ASSERT_EQ(page.run(kRecordEvents), json(true));
    ASSERT_TRUE(page.shown("Already here")) << page.run("return document.body.innerText;").dump();

    dovecot.lmtp_deliver(me, corvane_test::plain_mail("Bo Example <bo@example.test>", me.name, "Fresh delivery",
                                                      "<fresh@test.local>", "02 Dec 2026 09:00:00 +0000",
                                                      "Arrived while the window was open."));
    EXPECT_TRUE(page.until([&] { return count("mail:inbox_changed") >= 1; })) << page.run(kEventsSeen).dump()
                                                                             << window.log();
    const bool listed = page.shown("Fresh delivery");
    if (!listed) window.screenshot("delivery_missing.png");
    EXPECT_TRUE(listed) << page.run("return document.body.innerText;").dump();
    window.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace watch_window_e2e
