// Reading mail with the system in its dark theme (GTK_THEME=Adwaita:dark), in
// the real window: an HTML mail's frame is painted white, as its author made
// it, whatever the page's theme; a plain mail and a signed one read on the
// dark surfaces; and the open message's row takes the open-row colour in both
// themes. Colours are read from what the web view paints, not only from the
// style. One window serves the group.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/openssl_fixtures.h"
#include "support/page_actions.h"
#include "support/view_check.h"
#include "support/views.h"
#include "support/window_suite.h"

using corvane_test::OpensslFixtures;
using nlohmann::json;

namespace dark_reading_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr const char* kNewsSubject = "Harbour weekly";
constexpr const char* kPlainSubject = "Tide tables";
constexpr const char* kSignedSubject = "Signed berth plan";

// A newsletter as most are written: its text in the default colour, on no
// background of its own, so that it relies on the white it was made on.
constexpr const char* kNewsletter =
    "<!DOCTYPE html>\r\n<html><head><title>Harbour weekly</title></head><body>\r\n"
    "<h1>Harbour weekly</h1>\r\n"
    "<p>The new pier opens on Monday. Boats of every size are welcome from dawn.</p>\r\n"
    "<h2>Moorings</h2>\r\n"
    "<p>Winter moorings can be booked at the office until the end of the month.</p>\r\n"
    "<table><tr><td><strong>Berths free</strong></td><td>12</td></tr>"
    "<tr><td><strong>Waiting list</strong></td><td>3</td></tr></table>\r\n"
    "<p>See you on the quay.</p>\r\n</body></html>\r\n";

std::string crlf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The open message's row and a probe painted in the open-row colour of the theme in force.
constexpr const char* kOpenRow = R"(
  const b = document.querySelector('li[data-row-key] button[aria-current="true"]');
  const row = b && b.closest('.mail-row');
  if (!row) return null;
  const probe = document.createElement('div');
  probe.style.background = 'var(--bg-row-selected-active)';
  document.body.appendChild(probe);
  const want = getComputedStyle(probe).backgroundColor;
  probe.style.background = 'var(--bg-surface)';
  const surface = getComputedStyle(probe).backgroundColor;
  probe.remove();
  return { row: getComputedStyle(row).backgroundColor, want, surface,
           dark: document.documentElement.classList.contains('dark') };)";

// The body frame once its document holds `arguments[0]` and has loaded.
constexpr const char* kFrameLoaded = R"(
  const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
  const d = f && f.contentDocument;
  return Boolean(d && d.readyState === 'complete' && d.body && d.body.textContent.includes(arguments[0]) &&
                 f.getBoundingClientRect().height > 120);)";

std::string rgb(const std::array<int, 3>& c) {
    return "rgb(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

// How far a painted colour lies from a style's "rgb(r, g, b)", by its farthest channel.
int distance(const std::array<int, 3>& painted, const std::string& style) {
    std::array<int, 3> want{};
    if (std::sscanf(style.c_str(), "rgb(%d, %d, %d)", &want[0], &want[1], &want[2]) != 3) return 255;
    int off = 0;
    for (int i = 0; i < 3; ++i) off = std::max(off, std::abs(painted[i] - want[i]));
    return off;
}

struct DarkReadingTag {};

class DarkReadingWindowE2e : public corvane_test::WindowSuite<DarkReadingTag> {
protected:
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;

    static void SetUpTestSuite() {
        const auto& fx = OpensslFixtures::get();  // made before the window's time starts counting
        dovecot = &velta::test::DovecotPeer::shared();
        me = dovecot->new_user("dark");
        dovecot->save(me, "INBOX",
                      "From: Harbour Office <office@harbour.example>\r\nTo: " + me.name + "\r\nSubject: " +
                          kNewsSubject +
                          "\r\nMessage-ID: <weekly@test.local>\r\nDate: Mon, 2 Nov 2026 08:00:00 +0000\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                          kNewsletter);
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail("Nora Quay <nora@example.test>", me.name, kPlainSubject,
                                               "<tides@test.local>", "Mon, 2 Nov 2026 09:00:00 +0000",
                                               "High water at 06:12 and 18:40.\r\nLow water at 12:25."));
        fx.openssl("smime -sign -in msg.txt -signer alice.pem -inkey alice.key -certfile int_email.pem -md sha256 "
                   "-out dark_signed.eml");
        dovecot->save(me, "INBOX",
                      "From: Alice <alice@example.org>\r\nTo: " + me.name + "\r\nSubject: " + kSignedSubject +
                          "\r\nMessage-ID: <berth@test.local>\r\nDate: Mon, 2 Nov 2026 10:00:00 +0000\r\n" +
                          crlf(fx.text("dark_signed.eml")));

        start_window("dark_reading_window_e2e", {{"GTK_THEME", "Adwaita:dark"}});
        if (!window) return;
        window->invoke("set_ui_language", {{"code", "en"}});
        const json account = corvane_test::loopback_imap_account(me.name, "Dana Dark", dovecot->imaps_port());
        const json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            window.reset();
            return;
        }
        (void)corvane_test::resize_view(*window, corvane_test::kViewSizes[0]);
        restart_page();
    }

    void SetUp() override {
        WindowSuite::SetUp();
        if (HasFatalFailure()) return;
        // The system's theme reaches the page: what follows is read in the dark theme.
        ASSERT_EQ(run("return document.documentElement.classList.contains('dark');"), true)
            << "the page did not take the system's dark theme";
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }

    // The view check at both sizes and in both themes, then back to the system's dark theme.
    static void check_view(const std::string& view, const corvane_test::ViewParts& parts) {
        corvane_test::check_view(*window, view, parts);
        corvane_test::set_dark_theme(*window, true);
    }

    static bool open_message(const std::string& subject) {
        auto page = steps();
        if (!page.act(corvane_test::kOpenRowScript, json::array({subject}))) {
            ADD_FAILURE() << "no row " << subject << ": " << page.run(corvane_test::kRowTextsScript).dump()
                          << window->log();
            return false;
        }
        if (!page.act(R"(
              const h = document.querySelector('[data-view=reader] h1, [data-view=reader] h2');
              return Boolean(h && h.textContent.includes(arguments[0]));)",
                      json::array({subject}))) {
            ADD_FAILURE() << subject << " not opened: " << page.run("return document.body.innerText;").dump();
            return false;
        }
        return true;
    }
};

// The newsletter's frame is painted white at both sizes, so its default black text reads.
TEST_F(DarkReadingWindowE2e, AnHtmlMailIsPaintedOnWhiteInTheDarkTheme) {
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    ASSERT_TRUE(open_message(kNewsSubject));
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height) + ": ";
        ASSERT_TRUE(steps().act(kFrameLoaded, json::array({"See you on the quay."}))) << where << window->log();
        const auto painted = corvane_test::painted_colour(
            *window, "[data-view=reader] [data-body=html] iframe",
            "newsletter-dark-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png");
        ASSERT_TRUE(painted) << where << "the frame was not drawn";
        EXPECT_GE(std::min({(*painted)[0], (*painted)[1], (*painted)[2]}), 240)
            << where << "the mail's frame is painted " << rgb(*painted) << ", not white";
        // What the mail's own text is drawn in: the page's default black.
        EXPECT_EQ(run(R"(
              const d = document.querySelector('[data-view=reader] [data-body=html] iframe').contentDocument;
              return getComputedStyle(d.querySelector('h1')).color;)"),
                  "rgb(0, 0, 0)");
    }
    (void)corvane_test::resize_view(*window, corvane_test::kViewSizes[0]);
    check_view("newsletter", corvane_test::views::reader());
}

// A plain mail and a signed one read on the dark theme's surfaces, as the view check sees them.
TEST_F(DarkReadingWindowE2e, PlainAndSignedMailsReadInTheDarkTheme) {
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    ASSERT_TRUE(open_message(kPlainSubject));
    ASSERT_TRUE(steps().shown("High water at 06:12")) << window->log();
    check_view("plain", corvane_test::views::reader());
    ASSERT_TRUE(open_message(kSignedSubject));
    ASSERT_TRUE(steps().shown("Hello, signed world.")) << window->log();
    check_view("signed", corvane_test::views::reader());
}

// The open message's row is drawn in the open-row colour, in the dark theme and in the light one.
TEST_F(DarkReadingWindowE2e, TheOpenRowTakesTheOpenRowColourInBothThemes) {
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    ASSERT_TRUE(open_message(kPlainSubject));
    for (const bool dark : {true, false}) {
        corvane_test::set_dark_theme(*window, dark);
        const std::string where = dark ? "dark: " : "light: ";
        json row;
        ASSERT_TRUE(steps().until([&] { return (row = run(kOpenRow)).is_object() && row["dark"] == dark; }))
            << where << run(corvane_test::kRowTextsScript).dump();
        EXPECT_NE(row["want"], row["surface"]) << where << row.dump();
        // Colour transitions settle first.
        EXPECT_TRUE(steps().until([&] { return (row = run(kOpenRow))["row"] == row["want"]; }))
            << where << "the open row is " << row["row"] << ", the open-row colour is " << row["want"];
        const auto painted = corvane_test::painted_colour(*window, "li[data-row-key] .mail-row:has(button[aria-current=\"true\"])",
                                                          std::string("open-row-") + (dark ? "dark" : "light") + ".png");
        ASSERT_TRUE(painted) << where;
        EXPECT_LE(distance(*painted, row["want"].get<std::string>()), 4)
            << where << "the open row is painted " << rgb(*painted) << ", the open-row colour is " << row["want"];
    }
    corvane_test::set_dark_theme(*window, true);
    auto parts = corvane_test::views::reader();
    parts.wide.push_back({"the open row", "li[data-row-key] .mail-row:has(button[aria-current=\"true\"])"});
    check_view("open_row", parts);
}

}  // namespace
}  // namespace dark_reading_window_e2e
