// The window as a new user meets it, with real key presses and clicks (xdotool):
// an address typed at once after the key that opens the first composer of a
// session lands in To; Tab in To makes the chip and stays there, at a
// person's pace and faster than the contact lookup; the German composer's
// toolbar on one line; and the rows' dates clear of the round compose button of
// narrow windows. One window serves the cases, in this order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/views.h"
#include "support/window_suite.h"
#include "support/x_input.h"

using nlohmann::json;

namespace first_use_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr std::uint32_t kMails = 12;

std::string subject_of(std::uint32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Harbour note %02u", n);
    return buf;
}

// What the To field holds: its chips' addresses (titles), then what is typed after them.
constexpr const char* kToScript = R"(
  const c = document.querySelector('[data-composer]');
  const input = c && c.querySelector('input[aria-label="To"]');
  if (!input) return null;
  const chips = [...c.querySelectorAll('[data-chip=recipient]')].map((s) => s.title);
  return { chips, pending: input.value, focused: document.activeElement === input };)";

struct FirstUseTag {};

class FirstUseWindowE2e : public corvane_test::WindowSuite<FirstUseTag> {
protected:
    static void SetUpTestSuite() {
        start_window("first_use_window_e2e");
        if (!window) return;
        if (skip_reason.empty()) skip_reason = corvane_test::x_input_missing();
        auto& postfix = velta::test::PostfixPeer::shared();
        auto& dovecot = postfix.mailstore();
        const auto me = postfix.new_user("newcomer");
        for (std::uint32_t n = 1; n <= kMails; ++n) {
            char date[48];
            std::snprintf(date, sizeof date, "%02u Dec 2026 09:00:00 +0000", n);
            dovecot.save(me, "INBOX",
                         corvane_test::plain_mail("Nora Quay <nora@example.test>", me.name, subject_of(n),
                                                  "<harbour" + std::to_string(n) + "@test.local>", date,
                                                  "Tide tables for the week."));
        }
        window->invoke("set_ui_language", {{"code", "en"}});
        // The submission port announces DSN: the composer offers the delivery notice.
        const json account = {{"id", ""}, {"email", me.name}, {"displayName", "Nina Newcomer"},
                              {"imapHost", "localhost"}, {"imapPort", dovecot.imaps_port()},
                              {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                              {"smtpPort", postfix.submission_port()}, {"smtpSecurity", "starttls"},
                              {"color", nullptr}, {"createdAt", 0}, {"allowInvalidCerts", true},
                              {"protocol", "imap"}};
        const json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) failure = "save_account: " + saved.dump();
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }

    // A fresh session of the page at this size, its inbox listed.
    static void fresh_session(const corvane_test::ViewSize& size) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        window->load();
        auto page = steps();
        ASSERT_TRUE(page.until([] {
            try {
                return window->session().execute("return document.querySelector('li[data-row-key]') !== null;") == true;
            } catch (const std::exception&) {
                return false;  // the page is being replaced
            }
        })) << window->log();
        ASSERT_TRUE(page.shown(subject_of(kMails))) << window->log();
    }

    // The screen point of the middle of what `selector` finds; null while it is not drawn.
    static json screen_point(const std::string& selector) {
        return run(R"(
          const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length > 0);
          if (!e) return null;
          const r = e.getBoundingClientRect();
          return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];)",
                   json::array({selector}));
    }

    static bool click_at(const std::string& selector) {
        json at;
        if (!steps().until([&] { return (at = screen_point(selector)).is_array(); })) return false;
        return corvane_test::x_click(*window, at[0], at[1], 1);
    }

    static json to_field() { return run(kToScript); }
};

// What a person types right after "c" goes into To, also in the session's first composer.
TEST_F(FirstUseWindowE2e, TheFirstComposerOfASessionKeepsWhatIsTypedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(fresh_session({1280, 800}));
    // The pointer over the list's title: the keys go to this window, and nothing is opened.
    ASSERT_TRUE(click_at("section[aria-label] h2"));
    // What became of each key, for a failure's message.
    run(R"(window.__keys = [];
      window.addEventListener('keydown', (e) => setTimeout(() => window.__keys.push(
        `${e.key}>${e.target.tagName}${e.target.getAttribute && e.target.getAttribute('aria-label') || ''}${e.defaultPrevented ? '!' : ''}`)), true);
      return null;)");
    ASSERT_TRUE(corvane_test::x_key(*window, "c"));
    ASSERT_TRUE(corvane_test::x_type(*window, "alice@example.org"));
    json to;
    EXPECT_TRUE(steps().until([&] {
        to = to_field();
        return to.is_object() && to["pending"] == "alice@example.org";
    })) << to.dump() << "\nkeys: " << run("return window.__keys.join(' ');").dump()
        << "\nfocus: " << run("const a = document.activeElement; return a ? a.outerHTML.slice(0, 200) : null;").dump();
    EXPECT_EQ(to["chips"], json::array()) << to.dump();
    EXPECT_EQ(to["focused"], true) << to.dump();
}

// Tab with typed text makes the chip and keeps the focus in To: after a pause
// (the contact lookup has answered) and typed on at once.
TEST_F(FirstUseWindowE2e, TabInToMakesTheChipAndTheNextWordStartsAnother) {
    ASSERT_NO_FATAL_FAILURE(fresh_session({1280, 800}));
    ASSERT_TRUE(click_at("section[aria-label] h2"));
    ASSERT_TRUE(corvane_test::x_key(*window, "c"));
    json to;
    ASSERT_TRUE(steps().until([&] { return (to = to_field()).is_object() && to["focused"] == true; })) << to.dump();
    ASSERT_TRUE(corvane_test::x_type(*window, "alice@example.org"));
    ASSERT_TRUE(steps().until([&] { return (to = to_field())["pending"] == "alice@example.org"; })) << to.dump();
    // A person's pace: the lookup, 120 ms after the last key, has answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
    EXPECT_TRUE(steps().until([&] {
        to = to_field();
        return to.is_object() && to["chips"] == json::array({"alice@example.org"});
    })) << to.dump();
    EXPECT_EQ(to["focused"], true) << "Tab left the field: " << to.dump();

    // Faster than the lookup: Tab and the next address in one run of keys.
    ASSERT_TRUE(corvane_test::x_type(*window, "bob@example.org\tcarol@example.org"));
    EXPECT_TRUE(steps().until([&] {
        to = to_field();
        return to.is_object() && to["pending"] == "carol@example.org";
    })) << to.dump();
    EXPECT_EQ(to["chips"], json::array({"alice@example.org", "bob@example.org"})) << to.dump();
    EXPECT_EQ(to["focused"], true) << to.dump();
    // The chip stays once the lookup's answer is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(to_field(), to);
    corvane_test::check_view(*window, "composer-typed", corvane_test::views::composer());
}

// The German toolbar, with the delivery notice, on one line at the window's default size.
TEST_F(FirstUseWindowE2e, TheGermanComposerToolbarIsOneLine) {
    // The page's own language choice, as the settings store it.
    run("localStorage.setItem('corvane.language', 'de'); return null;");
    ASSERT_NO_FATAL_FAILURE(fresh_session({1280, 800}));
    ASSERT_TRUE(steps().act(R"(
      const b = document.querySelector('nav .btn-primary');
      if (!b) return false;
      b.click();
      return true;)", json::array()));
    json rows;
    EXPECT_TRUE(steps().until([&] {
        rows = run(R"(
          const bar = document.querySelector('[data-composer] [role=toolbar]');
          if (!bar) return null;
          const boxes = [...bar.children].map((c) => c.getBoundingClientRect());
          return { lines: boxes.filter((b) => b.top >= boxes[0].bottom - 1).length + 1,
                   delivery: [...bar.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Zustellbenachrichtigung'),
                   text: bar.innerText, lang: document.documentElement.lang };)");
        return rows.is_object() && rows["delivery"] == true && rows["lines"] == 1;
    })) << rows.dump();
    // The German window by its parts (the English names of the fields do not apply).
    const std::vector<corvane_test::ViewControl> german = {
        {"the toolbar", "[data-composer] [role=toolbar]"},
        {"the Send button", "[data-composer] .btn-primary"},
        {"the To field", "[data-composer] input[role=combobox]"},
        {"the message field", "[data-composer] textarea"}};
    corvane_test::check_view(*window, "composer-de", corvane_test::ViewParts{german, german});
    run("localStorage.setItem('corvane.language', 'en'); return null;");
}

// At 800 x 600 every row's date in sight is clear of the round compose button.
TEST_F(FirstUseWindowE2e, TheRoundComposeButtonCoversNoRowsDate) {
    ASSERT_NO_FATAL_FAILURE(fresh_session({800, 600}));
    const json selectors = run(R"(
      const date = (li) => li.querySelector('button[aria-label] > span:first-child > span[aria-hidden]:last-child > span:last-child');
      return [...document.querySelectorAll('li[data-row-key]')]
        .filter((li) => date(li) && date(li).getBoundingClientRect().bottom <= window.innerHeight)
        .map((li) => `li[data-row-key="${CSS.escape(li.getAttribute('data-row-key'))}"] button[aria-label] > span:first-child > span[aria-hidden]:last-child > span:last-child`);)");
    // The rows in sight down to the one beside the button.
    ASSERT_GE(selectors.size(), 6u) << selectors.dump();
    std::vector<corvane_test::ViewControl> dates;
    for (std::size_t i = 0; i < selectors.size(); ++i)
        dates.push_back({"the date of row " + std::to_string(i + 1), selectors[i].get<std::string>()});
    dates.push_back(corvane_test::views::kFloatingCompose);
    for (const bool dark : {false, true}) {
        corvane_test::set_dark_theme(*window, dark);
        for (const auto& fault : corvane_test::view_faults(*window, dark ? "inbox-dark" : "inbox", dates))
            ADD_FAILURE() << fault;
    }
    corvane_test::set_dark_theme(*window, false);
    corvane_test::check_view(*window, "inbox-rows", corvane_test::views::mailbox());
}

}  // namespace
}  // namespace first_use_window_e2e
