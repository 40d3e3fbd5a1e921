// A folder whose dates do not follow its UIDs, through the real window: an
// early mail with a far-future Date header and an old mail appended last.
// The cached rows paint first, the folder's newest received mail, and the
// server's page (the highest message numbers, newest first) takes their
// place, with a change on the server in its row. Scrolled to its end, each
// later page is appended below the rows shown, none of which moves, and
// every earlier date reads day and month.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/views.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace list_order_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr std::uint32_t kEntries = 60;  // then the old letter: pages 12..61 and 1..11
constexpr std::uint32_t kFarFuture = 3;
constexpr const char* kFarFutureSubject = "Plans for the next century";
constexpr const char* kOldSubject = "A letter from long ago";

std::string entry_subject(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Entry %02u", n);
    return buf;
}

std::string subject_of(std::uint32_t n) { return n == kFarFuture ? kFarFutureSubject : entry_subject(n); }

// Entry n is saved n-th (UID n), an hour after entry n - 1; entry 3 is dated 2099.
std::string entry(const velta::test::DovecotUser& me, std::uint32_t n) {
    char date[48];
    if (n == kFarFuture)
        std::snprintf(date, sizeof date, "01 Jan 2099 09:00:00 +0000");
    else
        std::snprintf(date, sizeof date, "%02u Nov 2026 %02u:00:00 +0000", 1 + (n - 1) / 24, (n - 1) % 24);
    return corvane_test::plain_mail("Ann Example <ann@example.test>", me.name, subject_of(n),
                                    "<entry" + std::to_string(n) + "@test.local>", date,
                                    "Body of " + subject_of(n) + ".");
}

// The list's first rows, top to bottom, by key: the order it lays them out
// in (a row just come may still be growing to its height).
constexpr const char* kFirstRowsScript = R"(
  return [...document.querySelectorAll('li[data-row-key]')].slice(0, 8).map((li) => li.getAttribute('data-row-key'));)";

// Scrolls the list to its end (argument true) or its top.
constexpr const char* kScrollListScript = R"(
  let el = document.querySelector('li[data-row-key]');
  while (el && !(el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible')) el = el.parentElement;
  if (el) el.scrollTop = arguments[0] ? el.scrollHeight : 0;
  return true;)";

class ListOrderWindowE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;
    static inline std::string account_id;

    static void SetUpTestSuite() {
        auto started = CorvaneWindow::start("list_order_window_e2e");
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        if (!window) return;
        dovecot = &velta::test::PostfixPeer::shared().mailstore();
        me = dovecot->new_user("order");
        for (std::uint32_t n = 1; n <= kEntries; ++n) dovecot->save(me, "INBOX", entry(me, n));
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail("Bo Elder <bo@example.test>", me.name, kOldSubject,
                                               "<old@test.local>", "01 Mar 2023 09:00:00 +0000", "Found in a drawer."));
        window->invoke("set_ui_language", {{"code", "en"}});
        json saved = window->invoke(
            "save_account", {{"req",
                              {{"account", corvane_test::loopback_imap_account(me.name, "Robin Order",
                                                                               dovecot->imaps_port())},
                               {"password", me.password}}}});
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            return;
        }
        account_id = saved["value"]["id"];
        window->load();
        (void)corvane_test::PageSteps(*window).booted();
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
        ASSERT_FALSE(account_id.empty()) << failure << window->log();
    }
    static json invoke(const std::string& cmd, json args) {
        args["accountId"] = account_id;
        return window->invoke(cmd, args);
    }
    static bool choose_folder(const corvane_test::PageSteps& page, const std::string& title) {
        return page.act(R"(
          const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === arguments[0]);
          if (!b) return false;
          b.click();
          return true;)",
                        json::array({title}));
    }
    static bool choose_inbox(const corvane_test::PageSteps& page) { return choose_folder(page, "Inbox"); }
};

TEST_F(ListOrderWindowE2e, TheCachedPagePaintsFirstAndTheServersPageTakesItsPlace) {
    corvane_test::PageSteps page(*window);
    ASSERT_TRUE(page.shown(entry_subject(60))) << page.run("return document.body.innerText;").dump() << window->log();
    // The whole folder in the cache, as after scrolling it once or an offline download.
    for (int p = 0; p < 2; ++p) {
        json r = invoke("fetch_emails", {{"folder", "INBOX"}, {"page", p}});
        ASSERT_EQ(r["ok"], true) << r.dump();
    }
    // A change on the server the next page 0 brings: entry 40 starred elsewhere.
    const auto starred = dovecot->search_uids(me, "INBOX", "header message-id entry40@test.local");
    ASSERT_EQ(starred.size(), 1u);
    dovecot->doveadm({"flags", "add", "-u", me.name, "\\Flagged", "mailbox", "INBOX", "uid",
                      std::to_string(starred[0])});

    // Away to an empty folder, then back: the inbox opens cached rows first.
    ASSERT_TRUE(choose_folder(page, "Sent"));
    ASSERT_TRUE(page.until([&] { return page.run(corvane_test::kRowTextsScript).empty(); }));
    // Every order of the first rows drawn from here on, however briefly it shows.
    page.run(std::string(R"(
      window.__screens = [];
      const take = () => {
        const s = (() => {)") + kFirstRowsScript + R"(})().join(' ');
        if (s && window.__screens[window.__screens.length - 1] !== s) window.__screens.push(s);
      };
      new MutationObserver(take).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;)");
    ASSERT_TRUE(choose_inbox(page));
    const char* star_of_40 = R"(
      const row = [...document.querySelectorAll('li[data-row-key]')].find((li) => li.innerText.includes(arguments[0]));
      return !!(row && row.querySelector('button[aria-label="Remove star"]'));)";
    const bool arrived = page.until([&] { return page.run(star_of_40, json::array({entry_subject(40)})) == true; });
    EXPECT_TRUE(arrived) << page.run(corvane_test::kRowTextsScript).dump() << window->log();
    json screens = page.run("return window.__screens;");
    ASSERT_FALSE(screens.empty());
    // The cache's page 0 is the folder's newest received mail: the far-future letter heads it.
    EXPECT_EQ(screens[0].get<std::string>().rfind(std::to_string(kFarFuture) + " ", 0), 0u) << screens.dump(1);
    // The server's page 0 is messages 12..61 newest first: entry 60 heads it, the old letter
    // ends it, and the far-future letter waits for page 1.
    json rows = page.run(corvane_test::kRowTextsScript);
    ASSERT_EQ(rows.size(), 50u) << rows.dump(1);
    EXPECT_NE(rows[0].get<std::string>().find(entry_subject(60)), std::string::npos) << rows.dump();
    EXPECT_NE(rows[49].get<std::string>().find(kOldSubject), std::string::npos) << rows.dump();
    EXPECT_EQ(rows.dump().find(kFarFutureSubject), std::string::npos) << rows.dump();
    corvane_test::check_view(*window, "first_screen", corvane_test::views::mailbox());
}

TEST_F(ListOrderWindowE2e, ALaterPageIsAppendedBelowTheRowsShownAndNoneOfThemMoves) {
    corvane_test::PageSteps page(*window);
    ASSERT_TRUE(choose_inbox(page));
    ASSERT_TRUE(page.shown(entry_subject(60))) << window->log();
    // The first page as the server numbers it: the highest UIDs, newest first, so the old
    // letter (the highest UID) is its last row.
    json first;
    ASSERT_TRUE(page.until([&] {
        first = page.run(corvane_test::kRowTextsScript);
        return first.size() == 50 && first.back().get<std::string>().find(kOldSubject) != std::string::npos;
    })) << first.dump(1) << window->log();
    const bool all = page.until([&] {
        return page.run(R"(
          let el = document.querySelector('li[data-row-key]');
          while (el && !(el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible')) el = el.parentElement;
          if (el) { el.scrollTop = el.scrollHeight; el.dispatchEvent(new Event('scroll')); }
          return document.querySelectorAll('li[data-row-key]').length >= arguments[0];)",
                        json::array({kEntries + 1})) == true;
    });
    json rows = page.run(corvane_test::kRowTextsScript);
    ASSERT_TRUE(all) << rows.dump() << window->log();

    // Page 0 (UIDs 61..12) where it was, then page 1 (UIDs 11..1) below it, newest first:
    // the far-future letter heads the second page instead of jumping to the top.
    std::vector<std::string> expected;
    for (std::uint32_t n = kEntries; n >= 12; --n) expected.push_back(entry_subject(n));
    expected.push_back(kOldSubject);
    expected.push_back(kFarFutureSubject);
    for (std::uint32_t n = 11; n >= 1; --n)
        if (n != kFarFuture) expected.push_back(entry_subject(n));
    ASSERT_EQ(rows.size(), expected.size()) << rows.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(rows[i].get<std::string>().find(expected[i]), std::string::npos)
            << "row " << i << " should be " << expected[i] << ":\n" << rows.dump(1);
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(rows[i], first[i]) << "row " << i << " moved";
    // Dates of other years read day and month, as every earlier date does.
    const std::string old_row = rows[49].get<std::string>();
    const std::string future_row = rows[50].get<std::string>();
    EXPECT_NE(old_row.find("1 Mar"), std::string::npos) << old_row;
    EXPECT_EQ(old_row.find("2023"), std::string::npos) << old_row;
    EXPECT_NE(future_row.find("1 Jan"), std::string::npos) << future_row;
    EXPECT_EQ(future_row.find("2099"), std::string::npos) << future_row;
    // The end of the list, the second page's rows, at each size and theme.
    for (const auto& size : corvane_test::kViewSizes) {
        for (const bool dark : {false, true}) {
            ASSERT_TRUE(corvane_test::resize_view(*window, size));
            corvane_test::set_dark_theme(*window, dark);
            page.run(kScrollListScript, json::array({true}));
            window->screenshot("all_pages_end-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                               (dark ? "-dark.png" : "-light.png"));
        }
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    corvane_test::set_dark_theme(*window, false);
    page.run(kScrollListScript, json::array({false}));
    corvane_test::check_view(*window, "all_pages_top", corvane_test::views::mailbox());
}

}  // namespace
}  // namespace list_order_window_e2e
