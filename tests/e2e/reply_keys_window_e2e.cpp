// The inline reply as a person uses it with the keyboard, with real key
// presses and clicks (xdotool): whatever opens it (r, a, the Reply and
// Reply all buttons) gives its text area the focus and brings it into view,
// for a single message and at the end of a conversation taller than the
// window, and what is typed then is the reply, never a shortcut. And after
// Escape closes a message, Enter opens that message again. One window serves
// the cases.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_suite.h"
#include "support/x_input.h"

using nlohmann::json;

namespace reply_keys_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr const char* kTyped = "Oui, jeudi midi.";
constexpr const char* kSingle = "Lunch on Thursday";
constexpr const char* kThread = "Harbour works schedule";
constexpr int kThreadLength = 6;

// A mail of the conversation: its place in it, a long body (the window scrolls).
std::string thread_mail(const std::string& me, int n) {
    std::string body;
    for (int line = 0; line < 14; ++line)
        body += "Line " + std::to_string(line + 1) + " of the note on the quay works, part " + std::to_string(n) + ".\r\n";
    std::string refs;
    for (int k = 1; k < n; ++k) refs += (k > 1 ? " " : "") + std::string("<works") + std::to_string(k) + "@test.local>";
    char date[48];
    std::snprintf(date, sizeof date, "1%d Dec 2026 09:00:00 +0000", n);
    std::string raw = "From: " + std::string(n % 2 ? "Nora Quay <nora@example.test>" : "Olaf Pier <olaf@example.test>") +
                      "\r\nTo: " + me + "\r\nCc: Rada Dock <rada@example.test>\r\nSubject: " +
                      (n > 1 ? "Re: " : "") + kThread + "\r\nMessage-ID: <works" + std::to_string(n) +
                      "@test.local>\r\nDate: " + date + "\r\n";
    if (n > 1) raw += "References: " + refs + "\r\nIn-Reply-To: <works" + std::to_string(n - 1) + "@test.local>\r\n";
    return raw + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The reply's text area: its text, whether it holds the focus, whether it is
// wholly in the window, and the toasts shown.
constexpr const char* kReplyScript = R"(
  const area = document.querySelector('[data-inline-reply] textarea');
  const toasts = [...document.querySelectorAll('[role=status], [role=alert]')].map((e) => e.innerText.trim()).filter(Boolean);
  const a = document.activeElement;
  const focus = a ? a.tagName + ' ' + (a.getAttribute('aria-label') || a.textContent.trim().slice(0, 40)) : null;
  const keys = (window.__keys || []).join(' ');
  if (!area) return { open: false, text: null, focused: false, inView: false, toasts, focus, keys };
  const r = area.getBoundingClientRect();
  return { open: true, text: area.value, focused: a === area,
           inView: r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0, toasts, focus, keys };)";

// What became of each key (its target, and "!" when a listener took it), for a failure's message.
constexpr const char* kKeyLogScript = R"(
  window.__keys = [];
  if (!window.__keyLog) {
    window.__keyLog = true;
    window.addEventListener('keydown', (e) => setTimeout(() => window.__keys.push(
      `${e.key}>${e.target.tagName}${e.defaultPrevented ? '!' : ''}`)), true);
  }
  return null;)";

struct ReplyKeysTag {};

class ReplyKeysWindowE2e : public corvane_test::WindowSuite<ReplyKeysTag> {
protected:
    static void SetUpTestSuite() {
        start_window("reply_keys_window_e2e");
        if (!window) return;
        if (skip_reason.empty()) skip_reason = corvane_test::x_input_missing();
        auto& postfix = velta::test::PostfixPeer::shared();
        auto& dovecot = postfix.mailstore();
        const auto me = postfix.new_user("replier");
        for (int n = 1; n <= kThreadLength; ++n) dovecot.save(me, "INBOX", thread_mail(me.name, n));
        for (int n = 1; n <= 4; ++n) {
            char date[48];
            std::snprintf(date, sizeof date, "0%d Dec 2026 09:00:00 +0000", n);
            dovecot.save(me, "INBOX",
                         corvane_test::plain_mail("Ida Bay <ida@example.test>", me.name, "Tide table " + std::to_string(n),
                                                  "<tide" + std::to_string(n) + "@test.local>", date, "Low water at noon."));
        }
        dovecot.save(me, "INBOX",
                     corvane_test::plain_mail("Nora Quay <nora@example.test>", me.name, kSingle, "<lunch@test.local>",
                                              "09 Dec 2026 09:00:00 +0000", "Shall we meet on Thursday?"));
        window->invoke("set_ui_language", {{"code", "en"}});
        const json account = {{"id", ""}, {"email", me.name}, {"displayName", "Rene Replier"},
                              {"imapHost", "localhost"}, {"imapPort", dovecot.imaps_port()},
                              {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                              {"smtpPort", postfix.submission_port()}, {"smtpSecurity", "starttls"},
                              {"color", nullptr}, {"createdAt", 0}, {"allowInvalidCerts", true},
                              {"protocol", "imap"}};
        const json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) failure = "save_account: " + saved.dump();
        // The crash-report question answered: its banner takes no key.
        window->invoke("set_diagnostics", {{"enabled", false}});
    }

    void SetUp() override {
        corvane_test::WindowSuite<ReplyKeysTag>::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(fresh_session({1280, 800}));
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }

    static void fresh_session(const corvane_test::ViewSize& size) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        window->load();
        auto page = steps();
        ASSERT_TRUE(page.rows_listed()) << window->log();
        ASSERT_TRUE(page.shown(kSingle)) << window->log();
        ASSERT_TRUE(page.shown(kThread)) << window->log();
    }

    static json screen_point(const std::string& selector, const std::string& text = "") {
        return run(R"(
          const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length > 0 &&
              (!arguments[1] || x.innerText.includes(arguments[1])));
          if (!e) return null;
          const r = e.getBoundingClientRect();
          return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];)",
                   json::array({selector, text}));
    }

    static bool click_at(const std::string& selector, const std::string& text = "") {
        json at;
        if (!steps().until([&] { return (at = screen_point(selector, text)).is_array(); })) return false;
        return corvane_test::x_click(*window, at[0], at[1], 1);
    }

    // Opens the list row holding `subject` with a click, its message shown.
    static void open_row(const std::string& subject) {
        ASSERT_TRUE(click_at("li[data-row-key] button[aria-label]", subject));
        ASSERT_TRUE(steps().until([&] { return shown_subject() == subject || shown_subject() == "Re: " + subject; }))
            << shown_subject().dump();
        // The reply box is there once the message is drawn.
        ASSERT_TRUE(steps().until([] { return run("return document.querySelector('[data-inline-reply]') !== null;") == true; }));
    }

    static json shown_subject() {
        return run(R"(const h = document.querySelector('[data-view=reader] h1, [data-view=reader] h2');
                      return h ? h.innerText.trim() : null;)");
    }

    // Types as a person does a second after the reply opened, then reads the box.
    static json type_reply() {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(corvane_test::x_type(*window, kTyped, 40));
        json box;
        steps().until([&] { return (box = run(kReplyScript))["text"] == kTyped; });
        return box;
    }

    // The reply typed is dropped and the message closed, so that the next case starts afresh.
    static void drop_reply() {
        run(R"(const b = [...document.querySelectorAll('[data-inline-reply] button')].find((x) => x.textContent.trim() === 'Delete draft');
               if (b) b.click(); return null;)");
        steps().until([] { return run("return document.querySelector('[data-inline-reply] textarea') === null;") == true; });
        run("document.activeElement && document.activeElement.blur(); return null;");
        EXPECT_TRUE(corvane_test::x_key(*window, "Escape"));
        EXPECT_TRUE(steps().until([] { return shown_subject().is_null(); })) << shown_subject().dump();
    }

    static void expect_typed(const json& box, const std::string& how) {
        EXPECT_EQ(box["open"], true) << how << ": " << box.dump();
        EXPECT_EQ(box["text"], kTyped) << how << ": the keys did not reach the reply: " << box.dump();
        EXPECT_EQ(box["focused"], true) << how << ": " << box.dump();
        EXPECT_EQ(box["inView"], true) << how << ": the reply's text area is out of sight: " << box.dump();
        for (const auto& t : box["toasts"])
            EXPECT_EQ(t.get<std::string>().find("archived"), std::string::npos) << how << ": a key acted: " << t;
    }
};

// r and a on a single message and on a conversation taller than the window.
TEST_F(ReplyKeysWindowE2e, TheReplyKeysGiveTheTextAreaWhatIsTyped) {
    for (const std::string subject : {kSingle, kThread}) {
        for (const std::string key : {"r", "a"}) {
            SCOPED_TRACE(subject + ", key " + key);
            ASSERT_NO_FATAL_FAILURE(open_row(subject));
            run(kKeyLogScript);
            ASSERT_TRUE(corvane_test::x_key(*window, key));
            expect_typed(type_reply(), key);
            EXPECT_TRUE(shown_subject() == subject || shown_subject() == "Re: " + subject) << shown_subject().dump();
            if (key == "r" && subject == kThread) {
                corvane_test::screenshot_in_both_themes(*window, "reply-key-1280x800");
            }
            drop_reply();
        }
    }
}

// The reader's Reply and Reply all buttons, clicked, at both sizes.
TEST_F(ReplyKeysWindowE2e, TheReplyButtonsGiveTheTextAreaWhatIsTyped) {
    for (const auto size : corvane_test::kViewSizes) {
        if (size.width != 1280) {
            ASSERT_NO_FATAL_FAILURE(fresh_session(size));
        }
        const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const std::string button : {"Reply", "Reply all"}) {
            SCOPED_TRACE(at + ", " + button);
            ASSERT_NO_FATAL_FAILURE(open_row(kThread));
            run(kKeyLogScript);
            // Wide windows have them in the toolbar, narrow ones in the bar under the message.
            if (size.width >= 1024) {
                ASSERT_TRUE(click_at("[data-view=reader] [role=toolbar] button[aria-label='" + button + "']"));
            } else {
                ASSERT_TRUE(click_at("[data-view=reader] .grid-cols-3 button", button));
            }
            expect_typed(type_reply(), button);
            if (button == "Reply") {
                corvane_test::screenshot_in_both_themes(*window, "reply-button-" + at);
            }
            drop_reply();
        }
    }
}

// Escape closes the message that j opened; Enter opens that one again, not
// the row clicked first.
TEST_F(ReplyKeysWindowE2e, EnterAfterEscapeOpensTheMessageJustClosed) {
    for (const auto size : corvane_test::kViewSizes) {
        if (size.width != 1280) {
            ASSERT_NO_FATAL_FAILURE(fresh_session(size));
        }
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_NO_FATAL_FAILURE(open_row(kSingle));
        ASSERT_TRUE(corvane_test::x_key(*window, "j"));
        json next;
        ASSERT_TRUE(steps().until([&] { return (next = shown_subject()).is_string() && next != kSingle; })) << next.dump();
        ASSERT_TRUE(corvane_test::x_key(*window, "Escape"));
        ASSERT_TRUE(steps().until([] { return shown_subject().is_null(); })) << shown_subject().dump();
        corvane_test::screenshot_in_both_themes(*window, "escape-" + std::to_string(size.width) + "x" +
                                                             std::to_string(size.height));
        ASSERT_TRUE(corvane_test::x_key(*window, "Return"));
        json reopened;
        EXPECT_TRUE(steps().until([&] { return (reopened = shown_subject()) == next; }))
            << "Enter opened " << reopened.dump() << " instead of " << next.dump();
        ASSERT_TRUE(corvane_test::x_key(*window, "Escape"));
        ASSERT_TRUE(steps().until([] { return shown_subject().is_null(); }));
    }
}

// What a reply's send and a row's star show over the list, with the real
// pointer and the real send through Postfix: the star's tooltip keeps to its
// row's line, left of the star (clear of the next row and the scrollbar), and
// the "Reply sent." notice covers no row's date. Last: its reply is sent.
constexpr const char* kStarTipScript = R"(
  const row = [...document.querySelectorAll('li[data-row-key]')].find((x) => x.innerText.includes(arguments[0]));
  const tip = row && row.querySelector('[data-tooltip]');
  if (!tip || getComputedStyle(tip).opacity !== '1') return null;
  const t = tip.getBoundingClientRect(), r = row.getBoundingClientRect();
  const list = row.closest('ul, ol') || row.parentElement;
  return { text: tip.innerText.trim(), inRow: t.top >= r.top - 1 && t.bottom <= r.bottom + 1,
           clearOfScrollbar: t.right <= list.getBoundingClientRect().left + list.clientWidth };)";

constexpr const char* kRowKeyScript = R"(
  const row = [...document.querySelectorAll('li[data-row-key]')].find((x) => x.innerText.includes(arguments[0]));
  return row ? row.getAttribute('data-row-key') : null;)";

constexpr const char* kToastOverDatesScript = R"(
  const toast = [...document.querySelectorAll('[aria-live] > div')].find((x) => x.innerText.includes(arguments[0]));
  if (!toast) return null;
  const t = toast.getBoundingClientRect();
  const covered = [...document.querySelectorAll('li[data-row-key] button[aria-label] > span:first-child > span[aria-hidden]')]
      .filter((d) => { const r = d.getBoundingClientRect();
                       return r.height > 0 && r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom; })
      .map((d) => d.innerText.trim());
  return { covered };)";

TEST_F(ReplyKeysWindowE2e, TheStarsTooltipAndTheSentNoticeCoverNoOtherRowNorDate) {
    for (const auto size : corvane_test::kViewSizes) {
        if (size.width != 1280) {
            ASSERT_NO_FATAL_FAILURE(fresh_session(size));
        }
        const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(at);
        // Narrow rows show a star only when it is set: the star case is the wide window's.
        if (size.width >= 1024) {
            json star;
            ASSERT_TRUE(steps().until([&] {
                const json key = run(kRowKeyScript, json::array({"Tide table 2"}));
                if (!key.is_string()) return false;
                const std::string button = "li[data-row-key=\"" + key.get<std::string>() + "\"] button[aria-pressed]";
                return (star = run(corvane_test::kScreenCentreScript, json::array({button}))).is_array();
            }));
            ASSERT_TRUE(corvane_test::x_move(*window, star[0], star[1]));
            json tip;
            ASSERT_TRUE(steps().until([&] { return (tip = run(kStarTipScript, json::array({"Tide table 2"}))).is_object(); }))
                << "the star's tooltip never showed";
            EXPECT_EQ(tip["text"], "Add star") << tip.dump();
            EXPECT_EQ(tip["inRow"], true) << "the tooltip leaves its row: " << tip.dump();
            EXPECT_EQ(tip["clearOfScrollbar"], true) << tip.dump();
            corvane_test::screenshot_in_both_themes(*window, "star-tooltip-" + at);
        }
        // Opened by the row's own button, not a point on the screen: the reply
        // sent at the first size lifts its conversation to the top once Sent
        // is in, which may move the rows under a click.
        ASSERT_TRUE(steps().until([] {
            return run(R"(const b = [...document.querySelectorAll('li[data-row-key] button[aria-label]')]
                               .find((x) => x.innerText.includes(arguments[0]));
                           if (!b) return false;
                           b.click();
                           return true;)",
                       json::array({kSingle})) == true;
        }));
        ASSERT_TRUE(steps().until([&] { return shown_subject() == kSingle || shown_subject() == std::string("Re: ") + kSingle; }))
            << shown_subject().dump();
        ASSERT_TRUE(steps().until([] { return run("return document.querySelector('[data-inline-reply]') !== null;") == true; }));
        ASSERT_TRUE(corvane_test::x_key(*window, "r"));
        expect_typed(type_reply(), "r");
        ASSERT_TRUE(click_at("[data-inline-reply] button", "Send"));
        json toast;
        ASSERT_TRUE(steps().until([&] { return (toast = run(kToastOverDatesScript, json::array({"Reply sent."}))).is_object(); }))
            << "no \"Reply sent.\" notice: " << window->log();
        EXPECT_TRUE(toast["covered"].empty()) << "the notice covers " << toast["covered"].dump();
        corvane_test::screenshot_in_both_themes(*window, "reply-sent-" + at);
        ASSERT_TRUE(corvane_test::x_key(*window, "Escape"));
    }
}

}  // namespace
}  // namespace reply_keys_window_e2e
