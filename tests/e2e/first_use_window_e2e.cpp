// The window as a new user meets it, with real key presses and clicks (xdotool):
// an address typed at once after the key that opens the first composer of a
// session lands in To; Tab in To makes the chip and stays there, at a
// person's pace and faster than the contact lookup; the German composer's
// toolbar on one line; the rows' dates clear of the round compose button of
// narrow windows; and at 800 x 600 the menu button that takes the back
// arrow's place opens the drawer at the first click. One window serves the
// cases, in this order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/run_command.h"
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
        ASSERT_TRUE(page.rows_listed()) << window->log();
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

// At 800 x 600 every row's date the list shows is clear of the round compose button.
TEST_F(FirstUseWindowE2e, TheRoundComposeButtonCoversNoRowsDate) {
    ASSERT_NO_FATAL_FAILURE(fresh_session({800, 600}));
    const json selectors = run(R"(
      const date = (li) => li.querySelector('button[aria-label] > span:first-child > span[aria-hidden]:last-child > span:last-child');
      const list = [...document.querySelectorAll('[data-pull-scroll]')].find((x) => x.getClientRects().length > 0);
      const shown = list.getBoundingClientRect();
      // The list reaches the window's bottom and keeps the button's room at the end of its
      // scroll: the rows checked are those above the button's band.
      const band = document.querySelector('[data-floating-compose]').getBoundingClientRect();
      const above = Math.min(shown.bottom, band.top);
      return [...list.querySelectorAll('li[data-row-key]')]
        .filter((li) => date(li) && date(li).getBoundingClientRect().bottom <= above)
        .map((li) => `li[data-row-key="${CSS.escape(li.getAttribute('data-row-key'))}"] button[aria-label] > span:first-child > span[aria-hidden]:last-child > span:last-child`);)");
    // The rows the list shows, above the button's band.
    ASSERT_GE(selectors.size(), 4u) << selectors.dump();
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

// A row's date ends as far from the list's right edge at 800 x 600 as at
// 1280 x 800, a search result's too; only the rows beside the round compose
// button keep its column free (the case above).
TEST_F(FirstUseWindowE2e, ARowsDateEndsAtTheSameMarginAtBothSizes) {
    // From the date's right end to the list's right edge (the row's, the scroll bar apart).
    const char* margin = R"(
      const [items, date] = arguments;
      const li = [...document.querySelectorAll(items)].find((x) => x.getClientRects().length > 0);
      const d = li && li.querySelector(date);
      return d ? Math.round(li.getBoundingClientRect().right - d.getBoundingClientRect().right) : null;)";
    const std::string row_date = "button[aria-label] > span:first-child > span[aria-hidden]:last-child > span:last-child";
    const std::string hit_date = "button > span:first-child > span:last-child";
    // The same for every shown row whose date the round compose button leaves clear.
    const char* clear_of_compose = R"(
      const [date] = arguments;
      const b = document.querySelector('[data-floating-compose]');
      const band = b && b.getClientRects().length > 0 ? b.getBoundingClientRect() : null;
      return [...document.querySelectorAll('li[data-row-key]')].flatMap((li) => {
        const d = li.getClientRects().length > 0 && li.querySelector(date);
        if (!d) return [];
        const r = d.getBoundingClientRect();
        if (r.bottom > window.innerHeight || (band && r.bottom > band.top && r.top < band.bottom)) return [];
        return [Math.round(li.getBoundingClientRect().right - r.right)];
      });)";
    std::map<int, std::pair<int, int>> at;  // width → (row, search result)
    for (const auto& size : corvane_test::kViewSizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(fresh_session(size));
        const json row = run(margin, json::array({"li[data-row-key]", row_date}));
        ASSERT_TRUE(row.is_number()) << row.dump();
        for (const auto& other : run(clear_of_compose, json::array({row_date})))
            EXPECT_EQ(other, row) << "a row's date clear of the round compose button ends " << other
                                  << " px from the list's edge";
        // The search field: the list's own, or the narrow header's behind its button.
        if (run("return [...document.querySelectorAll('input[type=search]')].some((e) => e.getClientRects().length > 0);") != true) {
            ASSERT_TRUE(click_at("header button[aria-label='Search']"));
        }
        ASSERT_TRUE(steps().until([] {
            return run("return [...document.querySelectorAll('input[type=search]')].some((e) => e.getClientRects().length > 0);") == true;
        }));
        const std::string field = run(R"(
          const e = [...document.querySelectorAll('input[type=search]')].find((x) => x.getClientRects().length > 0);
          return e.hasAttribute('data-search-input') ? 'input[data-search-input]' : 'header input[type=search]';)");
        ASSERT_TRUE(steps().type(field, "Harbour"));
        json hit;
        ASSERT_TRUE(steps().until([&] { return (hit = run(margin, json::array({"[data-search-results] > li", hit_date}))).is_number(); }))
            << window->log();
        at[size.width] = {row.get<int>(), hit.get<int>()};
        corvane_test::screenshot_in_both_themes(*window, "search-results-" + name);
    }
    const auto [wide_row, wide_hit] = at[1280];
    const auto [narrow_row, narrow_hit] = at[800];
    EXPECT_EQ(narrow_row, wide_row) << "a row's date ends " << narrow_row << " px from the list's edge at 800 x 600, "
                                    << wide_row << " px at 1280 x 800";
    EXPECT_EQ(wide_hit, wide_row) << "a search result's date ends " << wide_hit << " px from the list's edge";
    EXPECT_EQ(narrow_hit, wide_row) << "a search result's date ends " << narrow_hit << " px from the list's edge at 800 x 600";
}

// The windows drawn over the page (GTK's tooltips), "WxH+X+Y" each; none
// when xwininfo is not installed.
std::optional<std::vector<std::string>> drawn_popups(const corvane_test::CorvaneWindow& w) {
    if (!corvane_test::find_program("xwininfo")) return std::nullopt;
    const std::string display = "DISPLAY=" + w.display_name();
    const auto tree = velta::test::run_command({"env", display, "xwininfo", "-root", "-children"});
    std::vector<std::string> out;
    std::istringstream lines(tree.out);
    for (std::string line; std::getline(lines, line);) {
        const auto id = line.find("0x");
        if (id == std::string::npos || line.find("\"Corvane\")") == std::string::npos) continue;
        const std::string window_id = line.substr(id, line.find(' ', id) - id);
        const auto info = velta::test::run_command({"env", display, "xwininfo", "-id", window_id});
        if (info.out.find("IsViewable") == std::string::npos) continue;
        const auto geometry = line.rfind(")  ");
        const std::string size = line.substr(geometry + 3, line.find(' ', geometry + 3) - geometry - 3);
        if (size.rfind("800x600", 0) != 0) out.push_back(size);
    }
    return out;
}

// Back to the list, then the menu button now under the pointer: one click at
// any point of the button opens the drawer, whether the pointer rested on the
// back arrow (its tooltip drawn) or clicked it at once (its tooltip pending).
// The arrow's tooltip goes with the arrow instead of coming up over the new
// button and taking its click.
TEST_F(FirstUseWindowE2e, TheMenuOpensAtTheFirstClickAfterBackToList) {
    // The crash-report question answered: the reader's toolbar is then the window's top.
    ASSERT_EQ(window->invoke("set_diagnostics", {{"enabled", false}})["ok"], true);
    ASSERT_NO_FATAL_FAILURE(fresh_session({800, 600}));
    const std::string back = "[data-view=reader] [role=toolbar] button[aria-label='Back to list']";
    const std::string drawer = "[role=dialog][aria-label='Folders and accounts']";
    auto shown = [&](const std::string& selector) {
        return run("return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length > 0);",
                   json::array({selector})) == true;
    };
    auto open_row = [&](json& arrow) {
        ASSERT_TRUE(click_at("li[data-row-key] button[aria-label]"));
        ASSERT_TRUE(steps().until([&] { return (arrow = screen_point(back)).is_array(); })) << window->log();
    };
    struct Case {
        int rest_ms;  // on the arrow before its click
        int dx, dy;   // from the menu button's centre
    };
    const Case cases[] = {{0, 0, 0}, {0, 0, 8}, {0, 8, 4}, {1500, 0, 0}, {1500, 0, 8}, {1500, 8, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("rested " + std::to_string(c.rest_ms) + " ms on the arrow, menu clicked at +" +
                     std::to_string(c.dx) + ",+" + std::to_string(c.dy));
        json arrow;
        ASSERT_NO_FATAL_FAILURE(open_row(arrow));
        if (c.rest_ms > 0) {
            ASSERT_TRUE(corvane_test::x_move(*window, arrow[0], arrow[1]));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.rest_ms));
        }
        ASSERT_TRUE(corvane_test::x_click(*window, arrow[0], arrow[1], 1));
        json menu;
        ASSERT_TRUE(steps().until([&] { return (menu = screen_point("[data-menu-button]")).is_array(); })) << window->log();
        // A person's time to aim, in which a pending tooltip would come up.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto popups = drawn_popups(*window);
        ASSERT_TRUE(corvane_test::x_click(*window, menu[0].get<int>() + c.dx, menu[1].get<int>() + c.dy, 1));
        EXPECT_TRUE(corvane_test::PageSteps(*window, std::chrono::seconds(3)).until([&] { return shown(drawer); }))
            << "the drawer stayed shut after one click on the menu button at " << menu.dump()
            << "; drawn over the page: " << (popups ? json(*popups).dump() : "unknown");
        if (!shown(drawer)) {
            ASSERT_TRUE(corvane_test::x_click(*window, menu[0].get<int>() + c.dx, menu[1].get<int>() + c.dy, 1));
        }
        ASSERT_TRUE(steps().until([&] { return shown(drawer); }));
        if (&c == &cases[0]) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the drawer's slide
            corvane_test::screenshot_in_both_themes(*window, "menu-after-back-800x600");
        }
        ASSERT_TRUE(corvane_test::x_key(*window, "Escape"));
        ASSERT_TRUE(steps().until([&] { return !shown(drawer); }));
    }

    // A drawn tooltip lets a click through to the page under it.
    if (!corvane_test::find_program("xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
    json arrow;
    ASSERT_NO_FATAL_FAILURE(open_row(arrow));
    ASSERT_TRUE(corvane_test::x_move(*window, arrow[0], arrow[1]));
    std::vector<std::string> popups;
    ASSERT_TRUE(corvane_test::PageSteps(*window, std::chrono::seconds(5)).until([&] {
        popups = drawn_popups(*window).value_or(std::vector<std::string>{});
        return !popups.empty();
    })) << "the arrow's tooltip was never drawn";
    int px = 0, py = 0;
    ASSERT_EQ(std::sscanf(popups[0].c_str(), "%*dx%*d+%d+%d", &px, &py), 2) << popups[0];
    run("window.__clicks = []; window.addEventListener('click', (e) => window.__clicks.push([e.screenX, e.screenY]), true);"
        "return null;");
    const int x = px + 30, y = py + 12;
    // Moved and clicked at once, as a quick hand does: the press comes before GTK takes the tooltip away.
    ASSERT_TRUE(corvane_test::x_click(*window, x, y, 1));
    EXPECT_TRUE(corvane_test::PageSteps(*window, std::chrono::seconds(3)).until([&] {
        return run("return window.__clicks;") == json::array({json::array({x, y})});
    })) << "the click at " << x << "," << y << " on the tooltip drawn at " << popups[0]
        << " reached the page as " << run("return window.__clicks;").dump();
    if (shown(back)) {
        ASSERT_TRUE(corvane_test::x_click(*window, arrow[0], arrow[1], 1));
    }
}

}  // namespace
}  // namespace first_use_window_e2e
