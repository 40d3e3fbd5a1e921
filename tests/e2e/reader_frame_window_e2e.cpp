// The reading pane's frame in the real window, at the window sizes a person uses:
// nothing loading at start with no message open, a mail wider than the pane
// shrunk to it (down to the floor where its text would get too small) with the
// frame as high as what is drawn, the reaction picker clear of the images
// banner, and the conversation's scope toggle on one line. One window serves
// the group.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/page_actions.h"
#include "support/view_check.h"
#include "support/views.h"
#include "support/window_suite.h"

using nlohmann::json;

namespace reader_frame_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr const char* kWideSubject = "Pier plan";
constexpr const char* kWiderSubject = "Harbour panorama";
constexpr const char* kPhotosSubject = "Pier photos";
constexpr const char* kThreadSubject = "Quay repairs";
// The smallest zoom the reader gives a wide mail.
constexpr double kFloor = 0.55;

std::string html_mail(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& id, const std::string& date, const std::string& html,
                      const std::string& references = {}) {
    std::string out = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
                      "\r\nDate: " + date + "\r\n";
    if (!references.empty())
        out += "References: " + references + "\r\nIn-Reply-To: " + references.substr(references.rfind('<')) + "\r\n";
    return out + "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
}

// A fixed layout `width` px wide and `height` px high: its text says what it is.
std::string fixed_layout(int width, int height, const std::string& text) {
    return "<!DOCTYPE html>\r\n<html><body>\r\n<div style=\"width:" + std::to_string(width) +
           "px;height:" + std::to_string(height) + "px;background:#1d6b5a;color:#ffffff;font:15px sans-serif\">" +
           text + "</div>\r\n</body></html>\r\n";
}

// The body frame of the open message once its document holds `arguments[0]`:
// the zoom it was given, how far it scrolls sideways, and its height.
constexpr const char* kFrameFit = R"(
  const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
  const d = f && f.contentDocument;
  if (!d || d.readyState !== 'complete' || !d.body || !d.body.textContent.includes(arguments[0])) return null;
  const s = d.querySelector('style[data-fit]');
  const m = s && /zoom: ([0-9.]+)/.exec(s.textContent);
  const root = d.documentElement;
  return { zoom: m ? Number(m[1]) : 1, sideways: root.scrollWidth - root.clientWidth, pane: root.clientWidth,
           height: f.getBoundingClientRect().height };)";

// Whether a spinner was ever drawn in the reading pane since the page started,
// watched from now on: installed as soon as the page is there.
constexpr const char* kWatchSpinner = R"(
  window.__readerSpinner = Boolean(document.querySelector('[data-view=reader] .animate-spin'));
  new MutationObserver(() => {
    if (document.querySelector('[data-view=reader] .animate-spin')) window.__readerSpinner = true;
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
  return performance.now();)";

// The images banner and the reaction picker, each as its box; null while the picker is not shown.
constexpr const char* kPickerAndBanner = R"(
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const banner = document.querySelector('[data-view=reader] [data-banner=privacy]');
  const picker = document.querySelector('[data-view=reader] [role=group][aria-label=React]');
  if (!banner || !picker) return null;
  return { banner: box(banner), picker: box(picker) };)";

// The scope toggle's text, its lines (the distinct tops of its line boxes) and whether it is cut.
constexpr const char* kScopeToggle = R"(
  const b = document.querySelector('[data-view=reader] [role=toolbar] button[title^="Actions apply to"]');
  if (!b) return null;
  const range = document.createRange();
  range.selectNodeContents(b);
  const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
  return { text: b.textContent, lines: tops.size, cut: b.scrollWidth > b.clientWidth };)";

// The conversation's top, where its subject is, in sight: the reader brings
// the open message into view once the conversation is there, and how far that
// scrolls depends on whether the mail's frame had its height by then. Scrolls
// every box around the subject back to its top and answers whether the
// subject lies whole inside them (null while there is no subject).
constexpr const char* kConversationTop = R"(
  const h = document.querySelector('[data-view=reader] h1, [data-view=reader] h2');
  if (!h) return null;
  const r = h.getBoundingClientRect();
  let whole = true;
  for (let n = h.parentElement; n && n !== document.body; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    if (n.scrollTop !== 0) { n.scrollTop = 0; whole = false; continue; }
    const top = n.getBoundingClientRect().top + n.clientTop;
    if (r.top < top - 0.5 || r.bottom > top + n.clientHeight + 0.5) whole = false;
  }
  return whole;)";

struct ReaderFrameTag {};

class ReaderFrameWindowE2e : public corvane_test::WindowSuite<ReaderFrameTag> {
protected:
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;
    // When the page started, by its own clock, and when the spinner watch began.
    static inline double watched_from = -1;

    static void SetUpTestSuite() {
        dovecot = &velta::test::DovecotPeer::shared();
        me = dovecot->new_user("frame");
        const std::string harbour = "Harbour Office <office@harbour.example>";
        dovecot->save(me, "INBOX",
                      html_mail(harbour, me.name, kWideSubject, "<plan@test.local>", "Mon, 2 Nov 2026 08:00:00 +0000",
                                fixed_layout(1000, 600, "The new pier, drawn for a wide page.")));
        dovecot->save(me, "INBOX",
                      html_mail(harbour, me.name, kWiderSubject, "<panorama@test.local>",
                                "Mon, 2 Nov 2026 09:00:00 +0000",
                                fixed_layout(1600, 400, "The whole harbour from the lighthouse.")));
        // A remote picture (never fetched: it stays hidden) brings the privacy banner.
        dovecot->save(me, "INBOX",
                      html_mail("Harbour Photos <photos@harbour.example>", me.name, kPhotosSubject,
                                "<photos@test.local>", "Mon, 2 Nov 2026 10:00:00 +0000",
                                "<html><body><p>This week's pictures of the pier.</p>"
                                "<img src=\"http://127.0.0.1:9/pier.jpg\" alt=\"pier\" width=\"400\" height=\"300\">"
                                "<p>More next week.</p></body></html>\r\n"));
        std::string references;
        for (int i = 1; i <= 5; ++i) {
            const std::string id = "<quay-" + std::to_string(i) + "@test.local>";
            dovecot->save(me, "INBOX",
                          html_mail(i % 2 ? harbour : "Bo <bo@example.test>", me.name,
                                    std::string(i == 1 ? "" : "Re: ") + kThreadSubject, id,
                                    "Tue, 3 Nov 2026 0" + std::to_string(i) + ":00:00 +0000",
                                    "<p>Repairs, part " + std::to_string(i) + ".</p>\r\n", references));
            references += (references.empty() ? "" : " ") + id;
        }

        start_window("reader_frame_window_e2e");
        if (!window) return;
        window->invoke("set_ui_language", {{"code", "en"}});
        const json account = corvane_test::loopback_imap_account(me.name, "Robin Frame", dovecot->imaps_port());
        json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            window.reset();
            return;
        }
        (void)corvane_test::resize_view(*window, corvane_test::kViewSizes[0]);
        // The page starts again with the account: the spinner is watched from its first moments.
        window->load();
        (void)corvane_test::wait_until(
            [] {
                try {
                    watched_from = run(kWatchSpinner).get<double>();
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            std::chrono::seconds(30));
        (void)corvane_test::wait_until(
            [] { return run("return document.querySelector('nav') !== null;") == true; }, std::chrono::seconds(90));
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }

    // The frame once it shows `text` and has settled: fitted to the pane as `done` wants, or
    // as it stands when it never did.
    static json settled_frame(const std::string& text, const std::function<bool(const json&)>& done) {
        json f;
        (void)steps().until([&] {
            f = run(kFrameFit, json::array({text}));
            return f.is_object() && done(f);
        });
        return f;
    }

    static void rest_pointer_on(const char* selector) {
        const json at = run(std::string("const r = document.querySelector('") + selector +
                            "').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                            "Math.round(r.top + Math.min(r.height / 2, 20))];");
        session().post("/actions",
                       {{"actions", json::array({{{"type", "pointer"},
                                                  {"id", "mouse"},
                                                  {"parameters", {{"pointerType", "mouse"}}},
                                                  {"actions", json::array({{{"type", "pointerMove"},
                                                                            {"origin", "viewport"},
                                                                            {"x", at[0]},
                                                                            {"y", at[1]},
                                                                            {"duration", 0}}})}}})}});
    }
};

TEST_F(ReaderFrameWindowE2e, NothingSelectedShowsNoSpinnerOnceTheReaderIsLoadedAhead) {
    ASSERT_GE(watched_from, 0) << "the page never answered";
    // The reader's code is asked for two seconds after the first screen, itself after the page began.
    ASSERT_LT(watched_from, 2000) << "watched too late to see the reader load ahead of need";
    // The reader's code comes two seconds after the first screen: watched well past that.
    EXPECT_TRUE(steps().until([] { return run("return performance.now();").get<double>() > 5000; }));
    EXPECT_EQ(run("return window.__readerSpinner;"), false) << "a spinner showed with nothing selected";
    EXPECT_EQ(run("return document.querySelector('[data-view=reader]') !== null;"), true)
        << run("return document.body.innerText;").dump();
}

TEST_F(ReaderFrameWindowE2e, AWideMailIsShrunkToThePaneAtEverySizeAndTheFrameFollowsIt) {
    ASSERT_TRUE(steps().open_message(kWideSubject));
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height) + ": ";
        // The layout is 600 px high, and the body's margins of 8 px come on top.
        const auto fits = [](const json& f) {
            const double z = f["zoom"].get<double>();
            return f["sideways"].get<int>() <= 0 && f["height"].get<double>() <= 616 * z + 2;
        };
        const json f = settled_frame("The new pier", fits);
        ASSERT_TRUE(f.is_object()) << where << window->log();
        EXPECT_LE(f["sideways"].get<int>(), 0) << where << "the mail scrolls sideways: " << f.dump();
        EXPECT_LT(f["zoom"].get<double>(), 1) << where << f.dump();
        // The layout starts after the body's left margin.
        EXPECT_NEAR(f["zoom"].get<double>(), f["pane"].get<double>() / 1008, 0.002) << where << f.dump();
        // As high as the shrunk layout: no white band below it.
        EXPECT_LE(f["height"].get<double>(), 616 * f["zoom"].get<double>() + 2) << where << f.dump();
        EXPECT_GE(f["height"].get<double>(), 600 * f["zoom"].get<double>() - 1) << where << f.dump();
    }
    (void)corvane_test::resize_view(*window, corvane_test::kViewSizes[0]);
    corvane_test::check_view(*window, "wide_mail", corvane_test::views::reader());
}

TEST_F(ReaderFrameWindowE2e, AMailWiderThanTheFloorAllowsIsShrunkToItAndScrollsSideways) {
    ASSERT_TRUE(steps().open_message(kWiderSubject));
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height) + ": ";
        const json f = settled_frame("The whole harbour", [](const json& f) { return f["zoom"].get<double>() < 1; });
        ASSERT_TRUE(f.is_object()) << where << window->log();
        EXPECT_EQ(f["zoom"].get<double>(), kFloor) << where << f.dump();
        EXPECT_NEAR(f["sideways"].get<double>(), 1608 * kFloor - f["pane"].get<double>(), 5)
            << where << f.dump();
        // The layout's height, the margins and at most a sideways scroll bar.
        EXPECT_LE(f["height"].get<double>(), 416 * kFloor + 20) << where << f.dump();
        EXPECT_GE(f["height"].get<double>(), 400 * kFloor - 1) << where << f.dump();
    }
    (void)corvane_test::resize_view(*window, corvane_test::kViewSizes[0]);
    window->screenshot("wider_than_the_floor.png");
}

TEST_F(ReaderFrameWindowE2e, TheReactionPickerLeavesTheImagesBannerClear) {
    ASSERT_TRUE(steps().open_message(kPhotosSubject));
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        for (const char* rest : {"[data-view=reader] [data-banner=privacy]", "[data-view=reader] [data-body=html] iframe"}) {
            const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height) +
                                      ", the pointer on " + rest + ": ";
            rest_pointer_on(rest);
            json boxes;
            ASSERT_TRUE(steps().until([&] {
                boxes = run(kPickerAndBanner);
                return boxes.is_object();
            })) << where << "no picker: " << run("return document.querySelector('[data-view=reader]').innerText;").dump();
            const auto& b = boxes["banner"];
            const auto& p = boxes["picker"];
            const bool apart = p[2].get<double>() <= b[0].get<double>() || p[0].get<double>() >= b[2].get<double>() ||
                               p[3].get<double>() <= b[1].get<double>() || p[1].get<double>() >= b[3].get<double>();
            EXPECT_TRUE(apart) << where << "the picker covers the banner: " << boxes.dump();
            window->screenshot("picker-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png");
        }
    }
    (void)corvane_test::resize_view(*window, corvane_test::kViewSizes[0]);
}

TEST_F(ReaderFrameWindowE2e, TheConversationScopeToggleStaysOnOneLine) {
    ASSERT_TRUE(steps().open_message(kThreadSubject));
    json toggle;
    ASSERT_TRUE(steps().until([&] {
        toggle = run(kScopeToggle);
        return toggle.is_object() && toggle["text"] == "Whole conversation (5)";
    })) << toggle.dump() << window->log();
    EXPECT_EQ(toggle["lines"], 1) << toggle.dump();
    EXPECT_EQ(toggle["cut"], false) << toggle.dump();
    // The view is checked from the conversation's top: the open message lies
    // below the earlier ones, out of sight.
    json top;
    ASSERT_TRUE(steps().until([&] {
        top = run(kConversationTop);
        return top == true;
    })) << top.dump();
    auto parts = corvane_test::views::reader();
    const corvane_test::ViewControl scope{"the scope toggle",
                                          "[data-view=reader] [role=toolbar] button[title^=\"Actions apply to\"]"};
    for (auto* controls : {&parts.wide, &parts.narrow}) {
        std::erase_if(*controls, [](const corvane_test::ViewControl& c) { return c.name == "the sender line"; });
        controls->push_back(scope);
    }
    corvane_test::check_view(*window, "conversation_toolbar", parts);
}

}  // namespace
}  // namespace reader_frame_window_e2e

