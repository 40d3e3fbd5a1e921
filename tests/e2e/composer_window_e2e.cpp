// Writing mail in the real window, sent through the real Postfix into the real
// Dovecot: a new message from the side navigation with the default signature
// and its copy in Sent; a reply to a German message, quoted in German and
// threaded on the server, which marks the original answered and reaches a
// mailbox that is also an account of the profile; a reply whose Reply-To lies
// at another domain, which says where it goes; a forward with the original
// attached as .eml and a PDF picked through the native file dialog (answered
// by a file-chooser portal on the private bus); and a one-click quick reply,
// sent after its undo delay, and not at all when undone; and a new mail
// written with real key presses at a person's pace, To, Tab, subject, Tab,
// body. One window serves the cases; each starts from a freshly loaded page.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>

#include "core/base64.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/file_dialog_portal.h"
#include "support/message_box.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/views.h"
#include "support/window_suite.h"
#include "support/x_input.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;
using velta::test::DovecotUser;

namespace composer_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr const char* kSignature = "Robin Writer\nField office";
constexpr const char* kQuickUndone = "Count me in for lunch!";
constexpr const char* kQuickSent = "Sounds good, see you there.";
// A small file the dialog picks: its base64 fits one line of the sent part.
constexpr const char* kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

std::string crlf(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

std::string mail(const std::string& headers, const std::string& body) {
    return crlf(headers + "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n");
}

// The composer's fields and parts, as a person sees them.
constexpr const char* kComposerScript = R"(
  const c = document.querySelector('[data-composer]');
  if (!c) return null;
  const body = c.querySelector('textarea[aria-label="Message"]');
  const subject = c.querySelector('input[aria-label="Subject"]');
  return {
    text: c.innerText,
    subject: subject ? subject.value : null,
    body: body ? body.value : null,
    chips: [...c.querySelectorAll('[data-chip=recipient]')].map((s) => ({ text: s.innerText.trim(), title: s.title })),
    buttons: [...c.querySelectorAll('button')].map((b) => ({ text: b.textContent.trim(), pressed: b.getAttribute('aria-pressed') })),
    from: (c.querySelector('[data-field=from]') || {}).textContent || null,
  };)";

// Clicks a quick-reply pill, then Undo as soon as its notice shows: both in
// the page, so that the undo never depends on how fast the driver answers.
constexpr const char* kQuickThenUndo = R"(
  const done = arguments[arguments.length - 1];
  const group = document.querySelector('[role=group][aria-label="Quick replies"]');
  const pill = group && [...group.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
  if (!pill) { done('no pill'); return; }
  pill.click();
  const t0 = Date.now();
  const tick = () => {
    const undo = [...document.querySelectorAll('button')].find((b) => b.offsetParent !== null && b.textContent.trim() === 'Undo');
    if (undo) { undo.click(); told(Date.now()); return; }
    if (Date.now() - t0 > 4000) { done('no undo button'); return; }
    setTimeout(tick, 10);
  };
  // Then the notice that nothing goes out, while it shows.
  const told = (t1) => {
    if (document.body.innerText.includes('Sending cancelled.')) { done('undone'); return; }
    if (Date.now() - t1 > 3000) { done('undone, no notice'); return; }
    setTimeout(() => told(t1), 10);
  };
  tick();)";

constexpr const char* kQuickPill = R"(
  const group = document.querySelector('[role=group][aria-label="Quick replies"]');
  const pill = group && [...group.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
  if (!pill) return false;
  pill.click();
  return true;)";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct ComposerTag {};

class ComposerWindowE2e : public corvane_test::WindowSuite<ComposerTag> {
protected:
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline DovecotUser me, kai, board, rhea, fern, quinn, ines, alice;
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;
    static inline std::string me_id;
    static inline std::string setup_failure;
    static inline std::filesystem::path pdf_path;

    static void SetUpTestSuite() {
        postfix = &velta::test::PostfixPeer::shared();
        dovecot = &postfix->mailstore();
        me = postfix->new_user("writer");
        kai = postfix->new_user("kai");
        board = postfix->new_user("board");
        rhea = postfix->new_user("rhea");
        fern = postfix->new_user("fern");
        quinn = postfix->new_user("quinn");
        ines = postfix->new_user("ines");
        alice = postfix->new_user("alice");
        dovecot->save(me, "INBOX",
                      mail("From: Kai Berger <" + kai.name + ">\nTo: " + me.name +
                               "\nSubject: Unterlagen zum Treffen am Freitag\nMessage-ID: <unterlagen@test.local>\n"
                               "Date: Mon, 14 Dec 2026 09:30:00 +0000\n",
                           "Hallo Robin,\n\nich bin nicht sicher, ob wir die Unterlagen für das Treffen haben. "
                           "Bitte schick sie mir, danke!\n\nViele Grüße\nKai"));
        dovecot->save(me, "INBOX",
                      mail("From: Lena Park <lena@clubs.example.org>\nReply-To: Club Board <" + board.name +
                               ">\nTo: " + me.name +
                               "\nSubject: Committee minutes\nMessage-ID: <minutes@test.local>\n"
                               "Date: Tue, 15 Dec 2026 10:00:00 +0000\n",
                           "The minutes of Monday's meeting are ready for review."));
        dovecot->save(me, "INBOX",
                      mail("From: Omar Haddad <omar@example.test>\nTo: " + me.name +
                               "\nSubject: Site plan\nMessage-ID: <site-plan@test.local>\n"
                               "Date: Tue, 15 Dec 2026 11:00:00 +0000\n",
                           "The site plan for the new depot follows next week."));
        dovecot->save(me, "INBOX",
                      mail("From: Quinn Ash <" + quinn.name + ">\nTo: " + me.name +
                               "\nSubject: Lunch tomorrow?\nMessage-ID: <lunch-q@test.local>\n"
                               "Date: Wed, 16 Dec 2026 08:00:00 +0000\n",
                           "Shall we have lunch tomorrow at noon?"));
        dovecot->save(me, "INBOX",
                      mail("From: Ines Friend <" + ines.name + ">\nTo: " + me.name +
                               "\nSubject: Harbour visit\nMessage-ID: <harbour@test.local>\n"
                               "Date: Thu, 17 Dec 2026 09:00:00 +0000\n",
                           "Can we visit the harbour on Friday?\nThe boats leave at ten."));

        // Her mail makes her a contact the To field suggests.
        dovecot->save(me, "INBOX",
                      mail("From: Alice Martin <" + alice.name + ">\nTo: " + me.name +
                               "\nSubject: Choir rehearsal\nMessage-ID: <choir@test.local>\n"
                               "Date: Wed, 16 Dec 2026 07:00:00 +0000\n",
                           "Rehearsal moves to Tuesday."));

        start_window("composer_window_e2e", corvane_test::FileDialogPortal::env());
        if (!window) return;
        if (skip_reason.empty()) skip_reason = corvane_test::x_input_missing();
        std::string why;
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        if (!portal) {
            setup_failure = "file-chooser portal: " + why;
            return;
        }
        pdf_path = window->out_dir() / "site-plan.pdf";
        std::ofstream(pdf_path, std::ios::binary) << kPdf;

        window->invoke("set_ui_language", {{"code", "en"}});
        auto account = [](const DovecotUser& u, const std::string& name) {
            return json{{"id", ""}, {"email", u.name}, {"displayName", name}, {"imapHost", "localhost"},
                        {"imapPort", dovecot->imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                        {"smtpPort", postfix->submission_port()}, {"smtpSecurity", "starttls"}, {"color", nullptr},
                        {"createdAt", 0}, {"allowInvalidCerts", true}, {"protocol", "imap"}};
        };
        for (const auto* u : {&me, &kai}) {
            json saved = window->invoke(
                "save_account",
                {{"req", {{"account", account(*u, u == &me ? "Robin Writer" : "Kai Berger")}, {"password", u->password}}}});
            if (saved["ok"] != true) {
                setup_failure = "save_account: " + saved.dump();
                return;
            }
            if (u == &me) me_id = saved["value"]["id"];
        }
        json sig = window->invoke("save_signature", {{"signature", {{"id", ""}, {"accountId", me_id}, {"name", "Work"},
                                                                    {"body", kSignature}, {"isDefault", true},
                                                                    {"createdAt", 0}}}});
        if (sig["ok"] != true) {
            setup_failure = "save_signature: " + sig.dump();
            return;
        }
        // The page saves its first preferences on its own: change them once it has.
        json prefs;
        (void)corvane_test::PageSteps(*window).until([&] {
            prefs = window->invoke("get_prefs");
            return prefs["ok"] == true && prefs["value"].is_object();
        });
        if (!prefs["value"].is_object()) {
            setup_failure = "get_prefs: " + prefs.dump();
            return;
        }
        prefs["value"]["conversationBubbles"] = false;
        prefs["value"]["quickReplies"] = json::array({kQuickUndone, kQuickSent});
        json set = window->invoke("set_prefs", {{"prefs", prefs["value"]}, {"local", nullptr}});
        if (set["ok"] != true) setup_failure = "set_prefs: " + set.dump();
    }
    static void TearDownTestSuite() {
        WindowSuite::TearDownTestSuite();
        portal.reset();
    }
    void SetUp() override {
        WindowSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(setup_failure.empty()) << setup_failure << window->log();
        fresh_inbox();
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }

    // A fresh page on this account's inbox: nothing of an earlier case is left open.
    static void fresh_inbox() {
        window->load();
        auto page = steps();
        ASSERT_TRUE(page.act(R"(
          const b = [...document.querySelectorAll('button[aria-label]')].find((x) => x.getAttribute('aria-label').endsWith(arguments[0]) && x.hasAttribute('aria-pressed'));
          if (!b) return false;
          if (b.getAttribute('aria-pressed') !== 'true') b.click();
          return b.getAttribute('aria-pressed') === 'true';)",
                             json::array({", " + me.name})))
            << page.run("return document.body.innerText;").dump() << window->log();
        ASSERT_TRUE(page.act(R"(
          const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === 'Inbox');
          if (!b) return false;
          b.click();
          return true;)",
                             json::array()));
        ASSERT_TRUE(page.shown("Lunch tomorrow?")) << window->log();
    }
    static json composer() { return steps().run(kComposerScript); }
    static bool composer_open() { return !composer().is_null(); }
    static bool open_message(const std::string& subject, const std::string& body_part) {
        auto page = steps();
        return page.act(corvane_test::kOpenRowScript, json::array({subject})) && page.shown(body_part);
    }
    static bool set_body(const std::string& text) {
        return steps().type("[data-composer] textarea[aria-label=\"Message\"]", text);
    }
    static bool add_recipient(const std::string& address) {
        // A comma ends the entry: it becomes a chip.
        return steps().type("[data-composer] input[aria-label=\"To\"]", address + ", ");
    }
    static bool has_button(const json& c, const std::string& text) {
        for (const auto& b : c["buttons"])
            if (b["text"] == text) return true;
        return false;
    }
    static std::string page_text() { return steps().run("return document.body.innerText;").dump(); }
    // The one message in `user`'s mailbox that `query` finds, once it is there.
    static std::string arrived(const DovecotUser& user, const std::string& query, const std::string& mailbox = "INBOX") {
        std::vector<std::uint32_t> uids;
        corvane_test::wait_until(
            [&] {
                uids = dovecot->search_uids(user, mailbox, query);
                return !uids.empty();
            },
            std::chrono::seconds(40));
        if (uids.size() != 1) return {};
        // As doveadm gives it back; the checks read LF line ends.
        std::string raw = postfix->fetch_raw(user, uids[0], mailbox);
        std::erase(raw, '\r');
        return raw;
    }

    // The middle of what `selector` finds (with `text` in it), on the screen; null while not drawn.
    static json screen_point(const std::string& selector, const std::string& text = "") {
        return steps().run(R"(
          const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length > 0 &&
              (!arguments[1] || x.textContent.trim() === arguments[1] || x.getAttribute('aria-label') === arguments[1]));
          if (!e) return null;
          const r = e.getBoundingClientRect();
          return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];)",
                           json::array({selector, text}));
    }
    static bool x_click_on(const std::string& selector, const std::string& text = "") {
        json at;
        if (!steps().until([&] { return (at = screen_point(selector, text)).is_array(); })) return false;
        return corvane_test::x_click(*window, at[0], at[1], 1);
    }
    // A fresh inbox, then at `size` an empty composer, the focus in To.
    static ::testing::AssertionResult open_empty_composer(const corvane_test::ViewSize& size) {
        if (!corvane_test::resize_view(*window, {1280, 800})) return ::testing::AssertionFailure() << "resize";
        fresh_inbox();
        if (!corvane_test::resize_view(*window, size)) return ::testing::AssertionFailure() << "resize";
        // Narrow, the round compose button; wide, its key.
        const bool opened = size.width < 1024 ? x_click_on("[data-floating-compose]") : corvane_test::x_key(*window, "c");
        if (!opened) return ::testing::AssertionFailure() << "no compose button";
        if (!steps().until([] { return focused_field() == "INPUT To"; }))
            return ::testing::AssertionFailure() << focused_field().dump() << page_text();
        return ::testing::AssertionSuccess();
    }
    // Its "Discard this message" clicked, and the box that may ask answered with Discard.
    static ::testing::AssertionResult discard_composer() {
        corvane_test::MessageBoxAnswer box(*window);
        if (!x_click_on("[data-composer] button", "Discard this message")) return ::testing::AssertionFailure() << "no discard";
        (void)box.answer(true, std::chrono::seconds(5));
        if (!steps().until([] { return !composer_open(); })) return ::testing::AssertionFailure() << composer().dump();
        return ::testing::AssertionSuccess();
    }
    static json focused_field() {
        return steps().run(R"(const a = document.activeElement;
                              return a ? a.tagName + ' ' + (a.getAttribute('aria-label') || a.textContent.trim().slice(0, 30)) : null;)");
    }
    // A key sent to the display reaches the page after xdotool returns, and may come after a
    // script run at once: the focus is read until it is where the key should have put it.
    static ::testing::AssertionResult focus_reaches(const std::string& stop) {
        if (steps().until([&] { return focused_field() == stop; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the focus is on " << focused_field().dump() << ", not on " << stop;
    }
};

TEST_F(ComposerWindowE2e, ANewMessageGoesOutWithTheDefaultSignatureAndACopyInSent) {
    auto page = steps();
    ASSERT_TRUE(page.click("Compose")) << page_text();
    json c;
    ASSERT_TRUE(page.until([&] {
        c = composer();
        return !c.is_null() && c["text"].get<std::string>().find("Field office") != std::string::npos;
    })) << c.dump() << window->log();
    EXPECT_EQ(c["from"], me.name);
    EXPECT_EQ(c["subject"], "");
    EXPECT_EQ(c["body"], "");
    // The Postfix submission port announces DSN: the toggle is there, off.
    ASSERT_TRUE(page.until([&] { return has_button(composer(), "Delivery notice"); })) << composer().dump();
    const json shown = composer();
    for (const auto& b : shown["buttons"])
        if (b["text"] == "Delivery notice") {
            EXPECT_EQ(b["pressed"], "false");
        }
    window->screenshot("new_message.png");
    corvane_test::check_view(*window, "new_message", corvane_test::views::composer());

    ASSERT_TRUE(add_recipient(rhea.name));
    ASSERT_TRUE(page.until([&] { return composer()["chips"].size() == 1; })) << composer().dump();
    EXPECT_EQ(composer()["chips"][0]["title"], rhea.name);
    ASSERT_TRUE(page.type("[data-composer] input[aria-label=\"Subject\"]", "Depot blueprints"));
    ASSERT_TRUE(set_body("The blueprints are on the shared drive.\n\n"));
    ASSERT_TRUE(page.click("Send"));

    const std::string raw = arrived(rhea, "subject blueprints");
    ASSERT_FALSE(raw.empty()) << page_text() << window->log() << postfix->maillog();
    EXPECT_NE(raw.find("The blueprints are on the shared drive.\n\n-- \nRobin Writer\nField office"),
              std::string::npos)
        << "the body, a blank line, then the signature after \"-- \": " << raw;
    EXPECT_TRUE(page.until([] { return !composer_open(); })) << composer().dump();
    EXPECT_FALSE(arrived(me, "subject blueprints", "Sent").empty()) << "a copy in Sent";
}

TEST_F(ComposerWindowE2e, AReplyToAGermanMessageIsQuotedInGermanAndThreadedOnTheServer) {
    auto page = steps();
    ASSERT_TRUE(open_message("Unterlagen zum Treffen", "ich bin nicht sicher")) << page_text() << window->log();
    ASSERT_TRUE(page.click("Reply"));
    json c;
    ASSERT_TRUE(page.until([&] {
        c = composer();
        return !c.is_null() && c["body"].is_string() && !c["body"].get<std::string>().empty();
    })) << page_text();
    EXPECT_EQ(c["subject"], "Re: Unterlagen zum Treffen am Freitag");
    ASSERT_EQ(c["chips"].size(), 1u) << c.dump();
    EXPECT_EQ(c["chips"][0]["title"], kai.name);
    const std::string body = c["body"];
    // The reply starts above the German attribution, which heads the quote.
    const std::regex quoted("^\n\nAm .+ schrieb Kai Berger <" + std::regex_replace(kai.name, std::regex("\\."), "\\.") +
                            ">:\n> Hallo Robin,\n>\n> ich bin nicht sicher");
    EXPECT_TRUE(std::regex_search(body, quoted)) << body;
    EXPECT_EQ(c["text"].get<std::string>().find("Field office"), std::string::npos) << "a reply carries no signature";
    window->screenshot("german_reply.png");

    ASSERT_TRUE(set_body("Hallo Kai, ich schicke sie dir heute." + body));
    ASSERT_TRUE(page.click("Send"));
    const std::string raw = arrived(kai, "subject Unterlagen");
    ASSERT_FALSE(raw.empty()) << page_text() << window->log() << postfix->maillog();
    EXPECT_NE(raw.find("Hallo Kai, ich schicke sie dir heute."), std::string::npos) << raw;
    // Threaded: the original's id in both headers, as the server reads them.
    EXPECT_EQ(dovecot->search_uids(kai, "INBOX", "header in-reply-to unterlagen@test.local").size(), 1u) << raw;
    EXPECT_EQ(dovecot->search_uids(kai, "INBOX", "header references unterlagen@test.local").size(), 1u) << raw;
    EXPECT_TRUE(page.until([] { return !composer_open(); })) << composer().dump();

    const auto original = dovecot->search_uids(me, "INBOX", "header message-id unterlagen@test.local");
    ASSERT_EQ(original.size(), 1u);
    EXPECT_TRUE(page.until([&] {
        return dovecot->flags_of(me, "INBOX", original[0]).find("\\Answered") != std::string::npos;
    })) << dovecot->flags_of(me, "INBOX", original[0]);

    // Kai's mailbox is an account of this profile: the inbox of all accounts lists the
    // reply (the list shows the subject without "Re: ", and the account it came to).
    window->load();
    ASSERT_TRUE(page.click("All accounts")) << page_text();
    EXPECT_TRUE(page.until([&] {
        for (const auto& row : page.run(corvane_test::kRowTextsScript)) {
            const std::string text = row;
            if (text.find("Hallo Kai, ich schicke sie dir heute.") != std::string::npos &&
                text.find(kai.name) != std::string::npos)
                return true;
        }
        return false;
    })) << page.run(corvane_test::kRowTextsScript).dump() << window->log();
}

TEST_F(ComposerWindowE2e, AReplyWhoseReplyToLiesAtAnotherDomainSaysWhereItGoes) {
    auto page = steps();
    ASSERT_TRUE(open_message("Committee minutes", "minutes of Monday")) << page_text();
    ASSERT_TRUE(page.click("Reply"));
    const std::string notice = "Your reply will go to " + board.name + ", not to lena@clubs.example.org.";
    ASSERT_TRUE(page.until([&] {
        json c = composer();
        return !c.is_null() && c["text"].get<std::string>().find(notice) != std::string::npos;
    })) << composer().dump();
    json c = composer();
    ASSERT_EQ(c["chips"].size(), 1u) << c.dump();
    EXPECT_EQ(c["chips"][0]["title"], board.name);
    window->screenshot("reply_elsewhere.png");

    ASSERT_TRUE(set_body("Thanks, the minutes look right." + c["body"].get<std::string>()));
    ASSERT_TRUE(page.click("Send"));
    EXPECT_FALSE(arrived(board, "subject minutes").empty()) << page_text() << window->log();
    EXPECT_TRUE(page.until([] { return !composer_open(); })) << composer().dump();
}

TEST_F(ComposerWindowE2e, AForwardAttachesTheOriginalAsEmlAndAPdfPickedInTheDialog) {
    auto page = steps();
    ASSERT_TRUE(open_message("Site plan", "new depot")) << page_text();
    ASSERT_TRUE(page.click("Forward"));
    json c;
    ASSERT_TRUE(page.until([&] {
        c = composer();
        return !c.is_null() && c["subject"] == "Fwd: Site plan";
    })) << composer().dump();
    ASSERT_NE(c["body"].get<std::string>().find("---------- Forwarded message ----------"), std::string::npos)
        << c.dump();

    ASSERT_TRUE(page.click("Attach as .eml"));
    ASSERT_TRUE(page.until([&] {
        c = composer();
        return c["text"].get<std::string>().find("Original message attached: Site plan.eml") != std::string::npos;
    })) << c.dump();
    EXPECT_EQ(c["body"].get<std::string>().find("Forwarded message"), std::string::npos) << "the block left the body";
    EXPECT_TRUE(has_button(c, "Copy into the text")) << c.dump();

    const std::size_t asked_before = portal->asked().size();
    portal->answer_next({pdf_path.string()});
    ASSERT_TRUE(page.click("Attach a file"));
    ASSERT_TRUE(page.until([&] { return composer()["text"].get<std::string>().find("site-plan.pdf") != std::string::npos; }))
        << composer().dump() << window->log();
    const auto asked = portal->asked();
    ASSERT_EQ(asked.size(), asked_before + 1);
    EXPECT_EQ(asked.back().method, "OpenFile");
    EXPECT_TRUE(asked.back().multiple) << "the composer asks for several files";

    ASSERT_TRUE(add_recipient(fern.name));
    ASSERT_TRUE(page.until([&] { return composer()["chips"].size() == 1; })) << composer().dump();
    ASSERT_TRUE(set_body("Here is the plan Omar sent."));
    window->screenshot("forward.png");
    ASSERT_TRUE(page.click("Send"));

    const std::string raw = arrived(fern, "subject plan");
    ASSERT_FALSE(raw.empty()) << page_text() << window->log() << postfix->maillog();
    EXPECT_NE(raw.find("Content-Type: message/rfc822"), std::string::npos) << raw;
    EXPECT_NE(raw.find("Message-ID: <site-plan@test.local>"), std::string::npos) << "the original inside: " << raw;
    EXPECT_NE(raw.find("Content-Type: application/pdf"), std::string::npos) << raw;
    EXPECT_NE(raw.find("site-plan.pdf"), std::string::npos) << raw;
    EXPECT_NE(raw.find(velta::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(kPdf), std::strlen(kPdf)))), std::string::npos) << "the file's bytes: " << raw;
    EXPECT_EQ(raw.find("---------- Forwarded message ----------"), std::string::npos) << raw;
    EXPECT_TRUE(page.until([] { return !composer_open(); })) << composer().dump();
    const auto original = dovecot->search_uids(me, "INBOX", "header message-id site-plan@test.local");
    ASSERT_EQ(original.size(), 1u);
    EXPECT_TRUE(page.until([&] {
        return dovecot->flags_of(me, "INBOX", original[0]).find("$Forwarded") != std::string::npos;
    })) << dovecot->flags_of(me, "INBOX", original[0]);
}

TEST_F(ComposerWindowE2e, AQuickReplyGoesOutAfterTheDelayAndNotAtAllWhenUndone) {
    auto page = steps();
    ASSERT_TRUE(open_message("Lunch tomorrow?", "lunch tomorrow at noon")) << page_text();
    ASSERT_TRUE(page.until([&] {
        return page.run("return document.querySelector('[role=group][aria-label=\"Quick replies\"]') !== null;") ==
               true;
    })) << page_text() << window->log();
    const std::size_t calls_before = count_of(window->log(), "appel : send_email");

    json undone = window->session().execute_async(kQuickThenUndo, json::array({kQuickUndone}));
    ASSERT_EQ(undone, "undone") << page_text();

    ASSERT_TRUE(page.act(kQuickPill, json::array({kQuickSent})));
    // The delay runs out in the page's own time; the arrival is polled.
    const std::string raw = arrived(quinn, "subject lunch");
    ASSERT_FALSE(raw.empty()) << page_text() << window->log() << postfix->maillog();
    EXPECT_NE(raw.find(kQuickSent), std::string::npos) << raw;
    EXPECT_NE(raw.find("-- \nRobin Writer"), std::string::npos) << "with the default signature: " << raw;
    EXPECT_NE(raw.find("In-Reply-To: <lunch-q@test.local>"), std::string::npos) << raw;
    // The undone reply would have gone first: nothing of it was sent.
    EXPECT_EQ(dovecot->search_uids(quinn, "INBOX").size(), 1u);
    EXPECT_EQ(raw.find(kQuickUndone), std::string::npos) << raw;
    EXPECT_EQ(count_of(window->log(), "appel : send_email"), calls_before + 1) << window->log();
}

// The reply box under a conversation: what the recipient reads is the typed
// text, the signature, an empty line, then the attribution and the quote.
TEST_F(ComposerWindowE2e, AnInlineReplyReachesTheRecipientWithAnEmptyLineBeforeTheQuote) {
    auto prefs = [](bool bubbles) {
        json p = window->invoke("get_prefs");
        if (p["ok"] != true) return p;
        p["value"]["conversationBubbles"] = bubbles;
        return window->invoke("set_prefs", {{"prefs", p["value"]}, {"local", nullptr}});
    };
    ASSERT_EQ(prefs(true)["ok"], true);
    fresh_inbox();
    auto page = steps();
    ASSERT_TRUE(open_message("Harbour visit", "boats leave at ten")) << page_text();
    ASSERT_TRUE(page.click("Reply to Ines Friend\u2026")) << page_text();
    const std::string box = "textarea[aria-label=\"Your reply to Ines Friend\"]";
    corvane_test::check_view(*window, "inline_reply",
                             {{{"the reply box", box}, {"its Send button", "[data-view=reader] button[title=\"Ctrl+Enter to send\"]"}},
                              // Narrow, the box lies below the fold until scrolled to.
                              {}});
    // The narrow layout draws the reader anew: the box is opened again if it closed.
    ASSERT_TRUE(page.until([&] {
        if (page.run("return document.querySelector(arguments[0]) !== null;", json::array({box})) == true) return true;
        (void)page.run(corvane_test::kClickScript, json::array({"Reply to Ines Friend\u2026"}));
        return false;
    })) << page_text();
    ASSERT_TRUE(page.type(box, "Friday suits me.\nI will bring the tickets."));
    ASSERT_TRUE(page.act(R"(
      const b = document.querySelector('[data-view=reader] button[title="Ctrl+Enter to send"]');
      if (!b || b.disabled) return false;
      b.click();
      return true;)", json::array()));

    std::string raw = arrived(ines, "subject harbour");
    ASSERT_FALSE(raw.empty()) << page_text() << window->log() << postfix->maillog();
    // format=flowed: a long line comes folded after a space (the signature's "-- " is no fold).
    raw = std::regex_replace(raw, std::regex("([^-]) \n"), "$1 ");
    const std::regex shape("Friday suits me\\.\nI will bring the tickets\\.\n\n-- \nRobin Writer\nField office\n\n"
                           // The date in British English: day, month, year and the 24-hour time.
                           "On \\d{1,2} [A-Z][a-z]{2} \\d{4}, \\d{2}:\\d{2}, Ines Friend <" + std::regex_replace(ines.name, std::regex("\\."), "\\.") +
                           "> wrote:\n> Can we visit the harbour on Friday\\?\n> The boats leave at ten\\.");
    EXPECT_TRUE(std::regex_search(raw, shape)) << raw;
    EXPECT_EQ(prefs(false)["ok"], true);
}

// Written as a person types, real keys 60 ms apart: the recipient picked
// from the suggestions with Enter, then Tab past the Cc and Bcc links to the
// subject and Tab to the body. The spaces of the subject and the body stay text: none presses the
// Cc or Bcc link or removes the chip.
TEST_F(ComposerWindowE2e, ToTabSubjectTabBodyTypedWithRealKeysGoesOutAsTyped) {
    constexpr const char* kSubject = "Hello from Tess";
    constexpr const char* kBody = "A short note to say the choir moves to Tuesday.";
    auto page = steps();
    // Her mail is in: the address book suggests her.
    ASSERT_TRUE(page.until([] {
        const json found = window->invoke("contacts_search", {{"q", "Ali"}, {"limit", 8}});
        return found["ok"] == true && found["value"].dump().find("Alice Martin") != std::string::npos;
    })) << window->invoke("contacts_search", {{"q", "Ali"}, {"limit", 8}}).dump();
    ASSERT_TRUE(x_click_on("button", "Compose")) << page_text();
    ASSERT_TRUE(page.until([] { return focused_field() == "INPUT To"; })) << focused_field().dump();
    ASSERT_TRUE(corvane_test::x_type(*window, "Ali", 60));
    // A person's pace: the suggestion shows before Enter.
    ASSERT_TRUE(page.until([] {
        return steps().run("return [...document.querySelectorAll('[data-composer] [role=option]')].some((o) => o.textContent.includes('Alice Martin'));") == true;
    })) << composer().dump();
    ASSERT_TRUE(corvane_test::x_key(*window, "Return"));
    ASSERT_TRUE(page.until([] { return composer()["chips"].size() == 1; })) << composer().dump();
    for (const char* stop : {"BUTTON Cc", "BUTTON Bcc", "INPUT Subject"}) {
        ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
        EXPECT_TRUE(focus_reaches(stop));
    }
    ASSERT_TRUE(corvane_test::x_type(*window, kSubject, 60));
    ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
    EXPECT_TRUE(focus_reaches("TEXTAREA Message"));
    ASSERT_TRUE(corvane_test::x_type(*window, kBody, 60));
    json c;
    EXPECT_TRUE(page.until([&] { return (c = composer())["body"] == kBody; })) << c.dump();
    EXPECT_EQ(c["subject"], kSubject) << c.dump();
    ASSERT_EQ(c["chips"].size(), 1u) << c.dump();
    EXPECT_EQ(c["chips"][0]["text"], "Alice Martin") << c.dump();
    EXPECT_EQ(c["chips"][0]["title"], alice.name) << c.dump();
    EXPECT_EQ(page.run("return document.querySelector('[data-composer] input[aria-label=Cc]') === null;"), true)
        << "a space opened the Cc and Bcc rows: " << c.dump();
    for (const auto size : corvane_test::kViewSizes) {
        if (size.width != 1280) {
            ASSERT_TRUE(corvane_test::resize_view(*window, size));
        }
        for (const bool dark : {false, true}) {
            corvane_test::set_dark_theme(*window, dark);
            window->screenshot("keyboard-composer-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                               "-" + (dark ? "dark" : "light") + ".png");
        }
    }
    corvane_test::set_dark_theme(*window, false);
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
    ASSERT_TRUE(x_click_on("[data-composer] button", "Send")) << composer().dump();

    const std::string raw = arrived(alice, "subject Tess");
    ASSERT_FALSE(raw.empty()) << page_text() << window->log() << postfix->maillog();
    EXPECT_NE(raw.find(std::string("Subject: ") + kSubject), std::string::npos) << raw;
    EXPECT_NE(raw.find(kBody), std::string::npos) << raw;
    EXPECT_NE(raw.find("To: Alice Martin <" + alice.name + ">"), std::string::npos) << raw;
}

// The composer at each size, opened from the round button (narrow) or the side navigation.
constexpr const char* kFocusRing = R"(
  const a = document.activeElement;
  if (!a) return null;
  const cs = getComputedStyle(a);
  const drawn = cs.boxShadow !== 'none' || (cs.outlineStyle !== 'none' && !/rgba\(0, 0, 0, 0\)|transparent/.test(cs.outlineColor));
  return { what: a.tagName + ' ' + (a.getAttribute('aria-label') || a.textContent.trim().slice(0, 30)), ring: a.matches(':focus-visible') && drawn };)";

// Tab and Shift+Tab stop on the Cc and Bcc links, between To and the subject, at either
// size, and Enter or Space opens the rows; every button reached with Tab shows its ring.
TEST_F(ComposerWindowE2e, CcAndBccAreTabStopsThatEnterOrSpaceOpensAndEveryStopIsMarked) {
    auto page = steps();
    for (const auto size : corvane_test::kViewSizes) {
        SCOPED_TRACE(std::to_string(size.width));
        ASSERT_TRUE(open_empty_composer(size));
        for (const char* stop : {"BUTTON Cc", "BUTTON Bcc", "INPUT Subject"}) {
            ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
            EXPECT_TRUE(focus_reaches(stop));
        }
        for (const char* stop : {"BUTTON Bcc", "BUTTON Cc"}) {
            ASSERT_TRUE(corvane_test::x_key(*window, "shift+Tab"));
            EXPECT_TRUE(focus_reaches(stop));
        }
        ASSERT_TRUE(corvane_test::x_key(*window, size.width == 1280 ? "Return" : "space"));
        EXPECT_TRUE(page.until([] { return steps().run("return !!document.querySelector('[data-composer] input[aria-label=Bcc]');") == true; }))
            << composer().dump();
        // Round the composer with Tab: each button shows where the focus is.
        std::vector<std::string> unmarked;
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
            const json at = page.run(kFocusRing);
            ASSERT_TRUE(at.is_object());
            if (at["what"].get<std::string>().rfind("BUTTON", 0) == 0 && at["ring"] != true) unmarked.push_back(at["what"]);
        }
        EXPECT_TRUE(unmarked.empty()) << json(unmarked).dump();
        corvane_test::screenshot_in_both_themes(*window, "composer-tab-ring-" + std::to_string(size.width));
        ASSERT_TRUE(discard_composer());
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
}

// Back into the body or a field with Tab or Shift+Tab, the caret is where it was left; the
// discard button reached with Tab and two stray Spaces keep the message (the box opens on
// "Keep writing").
TEST_F(ComposerWindowE2e, TheCaretComesBackWhereItWasLeftAndStraySpacesKeepTheMessage) {
    auto page = steps();
    for (const auto size : corvane_test::kViewSizes) {
        SCOPED_TRACE(std::to_string(size.width));
        ASSERT_TRUE(open_empty_composer(size));
        ASSERT_TRUE(corvane_test::x_type(*window, "\t\t\tHelo", 40));
        ASSERT_TRUE(corvane_test::x_key(*window, "Left"));
        ASSERT_TRUE(corvane_test::x_type(*window, "\tFirst words.", 40));
        ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
        ASSERT_TRUE(corvane_test::x_key(*window, "shift+Tab"));
        EXPECT_TRUE(focus_reaches("TEXTAREA Message"));
        ASSERT_TRUE(corvane_test::x_type(*window, "Second part.", 40));
        ASSERT_TRUE(corvane_test::x_key(*window, "shift+Tab"));
        EXPECT_TRUE(focus_reaches("INPUT Subject"));
        ASSERT_TRUE(corvane_test::x_type(*window, "l", 40));
        json c;
        EXPECT_TRUE(page.until([&] { return (c = composer())["subject"] == "Hello"; })) << c.dump();
        EXPECT_EQ(c["body"], "First words.Second part.") << c.dump();

        // On to "Discard this message" with Tab, then two Spaces: the second lands in the box.
        // Each Tab is counted once the focus has left the stop before it.
        bool on_discard = false;
        json stop = focused_field();
        for (int i = 0; i < 8 && !on_discard; ++i) {
            ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
            const json left = stop;
            ASSERT_TRUE(page.until([&] { return (stop = focused_field()) != left; })) << "Tab left the focus on " << left.dump();
            on_discard = stop == "BUTTON Discard this message";
        }
        ASSERT_TRUE(on_discard) << focused_field().dump();
        corvane_test::MessageBoxAnswer box(*window);
        ASSERT_TRUE(corvane_test::x_key(*window, "space"));
        ASSERT_TRUE(box.press("space")) << "no box, or it stayed open";
        EXPECT_TRUE(composer_open()) << "the message was thrown away";
        EXPECT_EQ(composer()["body"], "First words.Second part.");
        // Closed as a person means it: Discard in the box.
        ASSERT_TRUE(discard_composer());
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
}

// A full address typed at a keyboard's pace, then Tab: the contact with exactly that
// address, its name with it, at either size.
TEST_F(ComposerWindowE2e, AFullAddressThenTabAddsTheContactWithItsName) {
    auto page = steps();
    ASSERT_TRUE(page.until([] {
        const json found = window->invoke("contacts_search", {{"q", alice.name}, {"limit", 8}});
        return found["ok"] == true && found["value"].dump().find("Alice Martin") != std::string::npos;
    }));
    for (const auto size : corvane_test::kViewSizes) {
        SCOPED_TRACE(std::to_string(size.width));
        ASSERT_TRUE(open_empty_composer(size));
        ASSERT_TRUE(corvane_test::x_type(*window, alice.name, 20));
        ASSERT_TRUE(corvane_test::x_key(*window, "Tab"));
        json c;
        EXPECT_TRUE(page.until([&] { return (c = composer())["chips"].size() == 1 && c["chips"][0]["text"] == "Alice Martin"; }))
            << c.dump();
        EXPECT_EQ(c["chips"][0]["title"], alice.name) << c.dump();
        ASSERT_TRUE(discard_composer());
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
}

}  // namespace
}  // namespace composer_window_e2e
