// The message reader in the real window, against one Dovecot user with seeded
// mail: a newsletter shown in the script-less sandboxed frame with its remote
// content held back (a loopback host serves every remote image and must hear
// nothing), its misleading link checked through the real "mail-link" event and
// opened by a recording handler; quotes and signatures folded in HTML and in
// plain text; the toolbar's actions read back from the server; S/MIME mail
// decrypted on opening and a signature's details. Each case stands alone (a
// shard may run it in a process of its own); run together they share one window.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/loopback_http_receiver.h"
#include "support/message_box.h"
#include "support/openssl_fixtures.h"
#include "support/page_actions.h"
#include "support/dovecot_fixture.h"
#include "support/fake_image_routes.h"
#include "support/fake_link_routes.h"
#include "support/fake_maker_services.h"
#include "support/views.h"
#include "support/url_recorder.h"
#include "support/window_suite.h"
#include "support/x_input.h"

using corvane_test::CorvaneWindow;
using corvane_test::OpensslFixtures;
using nlohmann::json;

namespace reader_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

namespace fs = std::filesystem;

constexpr const char* kNewsSubject = "Weekly harbour news";
constexpr const char* kHtmlReplySubject = "Re: Friday meeting";
constexpr const char* kTextReplySubject = "Re: Boat trip";
constexpr const char* kArchiveSubject = "Ferry timetable";
constexpr const char* kUnreadSubject = "Tide tables";
constexpr const char* kTrashSubject = "Old rubbish";
constexpr const char* kSealedSubject = "Sealed note";
constexpr const char* kSignedSubject = "Signed note";

// The newsletter: every remote form the preparation holds back, pointed at the
// loopback host; a script and an unquoted handler that would each set a
// marker; a 1x1 tracker; a link whose text names another host.
std::string newsletter_html(int port) {
    const std::string h = "http://127.0.0.1:" + std::to_string(port);
    return "<!DOCTYPE html>\r\n<html><head><title>News</title>\r\n"
           "<link rel=\"stylesheet\" href=\"" + h + "/style.css\">\r\n"
           "<style>.hero{background-image:url(" + h + "/hero.png)} @import url(" + h + "/import.css);</style>\r\n"
           "<script>top.__readerMarkScript = 1;</script>\r\n"
           "</head><body>\r\n"
           // The usual 600-pixel column of a newsletter.
           "<div style=\"width:600px;margin:0 auto\">\r\n"
           "<h1>Harbour news of the week</h1>\r\n"
           "<div class=\"hero\">The new pier opens.</div>\r\n"
           "<p style=\"background:url('" + h + "/inline.png')\">Boats are welcome from Monday.</p>\r\n"
           "<img src=\"" + h + "/banner.png\" alt=\"banner\">\r\n"
           "<img srcset=\"" + h + "/set.png 2x\" alt=\"set\">\r\n"
           "<picture><source srcset=\"" + h + "/source.png\"><img alt=\"picture\"></picture>\r\n"
           "<video poster=\"" + h + "/poster.png\"></video>\r\n"
           "<table background=\"" + h + "/table.png\"><tr><td>Tide at noon</td></tr></table>\r\n"
           "<img src=" + h + "/missing.png onerror=top.__readerMarkHandler=1>\r\n"
           "<p><a href=\"https://tracker.example.net/landing?utm_source=news&amp;utm_medium=email&amp;id=7\">"
           "www.example.org</a></p>\r\n"
           "<img src=\"" + h + "/open.gif?u=42\" width=\"1\" height=\"1\" alt=\"\">\r\n"
           "</div></body></html>\r\n";
}

constexpr const char* kHtmlReply =
    "<html><body><div dir=\"ltr\">Sounds good, see you on Friday. The "
    "<a href=\"https://agenda.example.org/friday\">agenda</a> and the "
    "<a href=\"https://minutes.example.org/notes\">minutes</a> are ready.<br clear=\"all\"><br>"
    "<div dir=\"ltr\" class=\"gmail_signature\" data-smartmail=\"gmail_signature\">Bo Reply<br>Harbour Office</div>"
    "</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Sun, 1 Nov 2026 at 09:00, "
    "Ann Example &lt;ann@example.test&gt; wrote:<br></div><blockquote class=\"gmail_quote\" "
    "style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid rgb(204,204,204);padding-left:1ex\">"
    "Shall we meet on Friday?<br>The room is booked.<br>Bring the charts.<br>And the minutes.<br>"
    "Lunch is at one.<br>Ann</blockquote></div></body></html>\r\n";

constexpr const char* kTextReply =
    "Thanks, Friday works for me.\r\n"
    "\r\n"
    "-- \r\n"
    "Bo Reply\r\n"
    "Harbour Office\r\n"
    "\r\n"
    "On Sun, 1 Nov 2026 at 09:00, Ann Example <ann@example.test> wrote:\r\n"
    "> Shall we take the boat out?\r\n"
    "> Ann\r\n";

std::string html_mail(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& id, const std::string& date, const std::string& html) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
           "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html;
}

// Lone line feeds as CRLF: openssl writes its MIME headers with LF only.
std::string crlf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

// The page scripts. Every one answers null while what it looks for is not drawn.

// The reader's body frame once its document holds `arguments[0]`.
constexpr const char* kFrameScript = R"(
  const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
  const d = f && f.contentDocument;
  if (!d || d.readyState !== 'complete' || !d.body || !d.body.textContent.includes(arguments[0])) return null;
  const first = d.head && d.head.firstElementChild;
  const mark = (w) => [w.__readerMarkScript, w.__readerMarkHandler].map((x) => (x === undefined ? 0 : 1));
  const links = [...d.querySelectorAll('a[href]')].map((a) => ({ text: a.textContent.trim(), href: a.href }));
  return { sandbox: f.getAttribute('sandbox'), mode: d.compatMode, first: first ? first.outerHTML : '',
           nonce: f.dataset.nonce || '', links, height: f.getBoundingClientRect().height,
           markers: [...mark(window), ...mark(f.contentWindow)] };)";

// Clicks the frame's link whose text is `arguments[0]`.
constexpr const char* kClickFrameLink = R"(
  const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
  const a = f && f.contentDocument && [...f.contentDocument.querySelectorAll('a')].find((x) => x.textContent.trim() === arguments[0]);
  if (!a) return false;
  a.click();
  return true;)";

// The reader's heading, once it shows `arguments[0]`.
constexpr const char* kReaderShows = R"(
  const h = document.querySelector('[data-view=reader] h1, [data-view=reader] h2');
  return Boolean(h && h.textContent.includes(arguments[0]));)";

// Clicks the reader toolbar's button labelled `arguments[0]`.
constexpr const char* kToolbarClick = R"(
  const b = [...document.querySelectorAll('[data-view=reader] [role=toolbar] button')].find((x) => x.getAttribute('aria-label') === arguments[0]);
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

// The labels of the reader toolbar's buttons.
constexpr const char* kToolbarLabels = R"(
  return [...document.querySelectorAll('[data-view=reader] [role=toolbar] button')].map((x) => x.getAttribute('aria-label'));)";

constexpr const char* kChooseFolder = R"(
  const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === arguments[0]);
  if (!b) return false;
  b.click();
  return true;)";

struct ReaderTag {};

class ReaderWindowE2e : public corvane_test::WindowSuite<ReaderTag> {
protected:
    static inline std::unique_ptr<corvane_test::LoopbackHttpReceiver> images;
    // A server of its own, without the Archive folder the shared one creates for every user.
    static inline std::unique_ptr<velta::test::DovecotPeer> own;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;
    static inline std::string account_id;
    static inline fs::path opened_file;

    static void SetUpTestSuite() {
        const auto& fx = OpensslFixtures::get();  // made before the window's time starts counting
        images = std::make_unique<corvane_test::LoopbackHttpReceiver>();
        velta::test::DovecotOptions options;
        options.archive = false;
        own = velta::test::DovecotPeer::start(options);
        dovecot = own.get();
        me = dovecot->new_user("reader");
        const std::string ann = "Ann Example <ann@example.test>";
        const std::string bo = "Bo Reply <bo@example.test>";
        dovecot->save(me, "INBOX",
                      html_mail("Harbour News <news@harbour.example>", me.name, kNewsSubject, "<news@test.local>",
                                "Mon, 2 Nov 2026 08:00:00 +0000", newsletter_html(images->port())));
        dovecot->save(me, "INBOX",
                      html_mail(bo, me.name, kHtmlReplySubject, "<friday-2@test.local>",
                                "Mon, 2 Nov 2026 09:00:00 +0000", kHtmlReply));
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail(bo, me.name, kTextReplySubject, "<boat-2@test.local>",
                                               "Mon, 2 Nov 2026 10:00:00 +0000", kTextReply));
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail(ann, me.name, kArchiveSubject, "<ferry@test.local>",
                                               "Mon, 2 Nov 2026 11:00:00 +0000", "The ferry leaves at nine."));
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail(ann, me.name, kUnreadSubject, "<tides@test.local>",
                                               "Mon, 2 Nov 2026 12:00:00 +0000", "High water at noon."));
        dovecot->save(me, "Trash",
                      corvane_test::plain_mail(ann, me.name, kTrashSubject, "<rubbish@test.local>",
                                               "Mon, 2 Nov 2026 13:00:00 +0000", "Nothing worth keeping."));

        // S/MIME: one mail encrypted for the personal certificate, one signed with it.
        fx.openssl("smime -encrypt -aes256 -in msg.txt -out reader_sealed.eml alice.pem");
        fx.openssl("smime -sign -in msg.txt -signer alice.pem -inkey alice.key -certfile int_email.pem -md sha256 "
                   "-out reader_signed.eml");
        const std::string alice = "Alice <alice@example.org>";
        dovecot->save(me, "INBOX",
                      "From: " + alice + "\r\nTo: " + me.name + "\r\nSubject: " + kSealedSubject +
                          "\r\nMessage-ID: <sealed@test.local>\r\nDate: Mon, 2 Nov 2026 14:00:00 +0000\r\n" +
                          crlf(fx.text("reader_sealed.eml")));
        dovecot->save(me, "INBOX",
                      "From: " + alice + "\r\nTo: " + me.name + "\r\nSubject: " + kSignedSubject +
                          "\r\nMessage-ID: <signed@test.local>\r\nDate: Mon, 2 Nov 2026 15:00:00 +0000\r\n" +
                          crlf(fx.text("reader_signed.eml")));

        // A recording handler for https URLs in the profile: the opener's
        // launch is observed and no browser starts.
        auto prepare = [](const CorvaneWindow& w) { opened_file = corvane_test::record_opened_urls(w); };
        start_window("reader_window_e2e", {}, prepare);
        if (!window) return;
        window->invoke("set_ui_language", {{"code", "en"}});
        const json account = corvane_test::loopback_imap_account(me.name, "Robin Reader", dovecot->imaps_port());
        json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            window.reset();
            return;
        }
        account_id = saved["value"]["id"];
        json imported = window->invoke(
            "smime_import", {{"p12B64", velta::base64_encode(fx.bytes("default.p12"))}, {"password", "secret"}});
        if (imported["ok"] != true) {
            failure = "smime_import: " + imported.dump();
            window.reset();
            return;
        }
        // Links open without the confirmation, so that each one followed reaches the
        // handler and a wrongly honoured event would show there; a misleading one still asks.
        json prefs = window->invoke("set_prefs", {{"prefs", {{"linkConfirm", false}}}, {"local", nullptr}});
        if (prefs["ok"] != true) {
            failure = "set_prefs: " + prefs.dump();
            window.reset();
            return;
        }
        window->load();
        (void)corvane_test::PageSteps(*window, std::chrono::seconds(90)).until([] {
            try {
                return window->session().execute("return document.querySelector('nav') !== null;") == true;
            } catch (const std::exception&) {
                return false;
            }
        });
    }
    static void TearDownTestSuite() {
        corvane_test::WindowSuite<ReaderTag>::TearDownTestSuite();
        images.reset();
        own.reset();
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }

    // Shows the folder and opens its row with `subject`; false (with a failure) when it did not open.
    // A reply's "Re: " is drawn as an icon, in the list and in the reader.
    static bool open_message(const std::string& folder, std::string subject) {
        if (subject.rfind("Re: ", 0) == 0) subject = subject.substr(4);
        auto page = steps();
        if (!page.act(kChooseFolder, json::array({folder}))) {
            ADD_FAILURE() << "no folder " << folder << ": " << page.run("return document.body.innerText;").dump();
            return false;
        }
        if (!page.act(corvane_test::kOpenRowScript, json::array({subject}))) {
            ADD_FAILURE() << "no row " << subject << ": " << page.run(corvane_test::kRowTextsScript).dump()
                          << window->log();
            return false;
        }
        if (!page.act(kReaderShows, json::array({subject}))) {
            ADD_FAILURE() << subject << " not opened: " << page.run("return document.body.innerText;").dump();
            return false;
        }
        return true;
    }
    // The body frame once its document holds `text`; null when it never did.
    static json frame(const std::string& text) {
        json f;
        steps().until([&] {
            f = run(kFrameScript, json::array({text}));
            return f.is_object();
        });
        return f;
    }
    // The URLs the recording handler was started with, in order.
    static std::vector<std::string> opened() {
        std::vector<std::string> out;
        std::istringstream in(corvane_test::read_file(opened_file.string()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // The nonce and index a rewritten link carries in its last two path segments.
    static std::pair<std::string, int> link_ref(const std::string& href) {
        static const std::regex tail(R"(/([0-9A-Fa-f]+)/(\d+)$)");
        std::smatch m;
        if (!std::regex_search(href, m, tail)) return {"", -1};
        return {m[1], std::stoi(m[2])};
    }
    static std::uint32_t uid_of(const std::string& mailbox, const std::string& message_id) {
        const auto uids = dovecot->search_uids(me, mailbox, "header message-id " + message_id);
        return uids.size() == 1 ? uids[0] : 0;
    }
};

TEST_F(ReaderWindowE2e, ANewsletterIsHeldBackAndItsLinksAreChecked) {
    auto page = steps();
    ASSERT_TRUE(open_message("Inbox", kNewsSubject));
    const json news = frame("Boats are welcome from Monday.");
    ASSERT_TRUE(news.is_object()) << page.run("return document.body.innerText;").dump() << window->log();
    EXPECT_EQ(news["sandbox"], "allow-same-origin");
    EXPECT_EQ(news["mode"], "CSS1Compat") << "the doctype keeps the frame in standards mode";
    EXPECT_EQ(news["first"].get<std::string>().rfind("<meta http-equiv=\"Content-Security-Policy\"", 0), 0u)
        << news["first"];
    EXPECT_EQ(news["markers"], json::array({0, 0, 0, 0}));
    // The banner and the chip, with the frame loaded: had anything been fetched,
    // the request would have been made by now.
    EXPECT_TRUE(page.act(R"(
      const b = document.querySelector('[data-view=reader] [data-banner=privacy] b');
      return Boolean(b && b.textContent === 'Images hidden');)", json::array()))
        << page.run("return document.querySelector('[data-view=reader]').innerText;").dump();
    EXPECT_TRUE(page.act("return document.querySelector('[data-view=reader] [data-chip=trackers]') !== null;",
                         json::array()));
    EXPECT_EQ(window->invoke("test_ping")["value"], "pong");
    EXPECT_TRUE(images->requests().empty()) << images->requests().front().target;
    window->screenshot("newsletter.png");
    // The frame is as high as its content: the pane scrolls, the frame does not.
    constexpr const char* kFrameScroll = R"(
      const d = document.querySelector('[data-view=reader] iframe').contentDocument.documentElement;
      return [d.scrollHeight, d.clientHeight];)";
    EXPECT_TRUE(page.until([&] {
        const json s = page.run(kFrameScroll);
        return s[0].get<int>() <= s[1].get<int>() + 1;
    })) << page.run(kFrameScroll).dump();
    corvane_test::check_view(*window, "newsletter", corvane_test::views::reader());

    // The misleading link: the dialog through the real event, then the cleaned link to the handler.
    std::string old_nonce;
    for (const auto& l : news["links"])
        if (l["text"] == "www.example.org") old_nonce = link_ref(l["href"].get<std::string>()).first;
    ASSERT_EQ(old_nonce, news["nonce"]) << news.dump();
    ASSERT_TRUE(page.act(kClickFrameLink, json::array({"www.example.org"})));
    ASSERT_TRUE(page.shown("Misleading link")) << window->log();
    ASSERT_TRUE(page.click("Open anyway"));
    ASSERT_TRUE(page.until([] { return !opened().empty(); })) << window->log();
    EXPECT_EQ(opened(), std::vector<std::string>{"https://tracker.example.net/landing?id=7"});
    EXPECT_TRUE(page.until([&] { return page.run("return document.body.innerText.includes('Misleading link');") == false; }));

    // Another message open: events of the newsletter's rendering open nothing; a
    // click in the shown one, sent after them, opens its link.
    ASSERT_TRUE(open_message("Inbox", kHtmlReplySubject));
    const json reply = frame("Sounds good");
    ASSERT_TRUE(reply.is_object()) << window->log();
    ASSERT_NE(reply["nonce"], old_nonce);
    std::pair<std::string, int> agenda{"", -1};
    for (const auto& l : reply["links"])
        if (l["text"] == "agenda") agenda = link_ref(l["href"].get<std::string>());
    ASSERT_EQ(agenda.first, reply["nonce"]) << reply.dump();
    const auto emit = [](const std::string& nonce, int index) {
        return window->invoke("test_emit", {{"event", "mail-link"}, {"payload", {{"nonce", nonce}, {"index", index}}}});
    };
    // Both of the reply's links under the old nonce: honoured, either would open.
    ASSERT_EQ(emit(old_nonce, 0)["ok"], true);
    ASSERT_EQ(emit(old_nonce, 1)["ok"], true);
    ASSERT_TRUE(page.act(kClickFrameLink, json::array({"agenda"})));
    ASSERT_TRUE(page.until([] { return opened().size() >= 2; })) << window->log();
    EXPECT_EQ(window->invoke("test_ping")["value"], "pong");
    EXPECT_EQ(opened(), (std::vector<std::string>{"https://tracker.example.net/landing?id=7",
                                                  "https://agenda.example.org/friday"}));
    EXPECT_EQ(page.run("return document.body.innerText.includes('Misleading link');"), false);
    EXPECT_TRUE(images->requests().empty());
}

TEST_F(ReaderWindowE2e, QuotesAndSignaturesAreFolded) {
    auto page = steps();
    ASSERT_TRUE(open_message("Inbox", kHtmlReplySubject));
    ASSERT_TRUE(frame("Sounds good").is_object()) << window->log();
    // `bottom`: where the document's content ends inside the frame.
    constexpr const char* kFold = R"(
      const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
      const d = f.contentDocument;
      const q = d.querySelector('details.vq-quote');
      const bottom = Math.max(0, ...[...d.body.children].map((e) => e.getBoundingClientRect().bottom));
      return { quotes: d.querySelectorAll('details.vq-quote').length, open: q ? q.open : null,
               dots: q ? q.querySelector('summary').textContent : '', quoted: q ? q.textContent.includes('Shall we meet') : false,
               signature: [...d.querySelectorAll('.vq-sig')].map((s) => s.textContent),
               height: f.getBoundingClientRect().height, bottom };)";
    json before;
    ASSERT_TRUE(page.until([&] {
        before = page.run(kFold);
        return before["height"].get<double>() >= before["bottom"].get<double>();
    })) << before.dump();
    EXPECT_EQ(before["quotes"], 1) << before.dump();
    EXPECT_EQ(before["open"], false);
    EXPECT_EQ(before["dots"].get<std::string>().rfind("···", 0), 0u) << before.dump();
    EXPECT_EQ(before["quoted"], true);
    EXPECT_EQ(before["signature"], json::array({"Bo ReplyHarbour Office"})) << before.dump();
    window->screenshot("html_reply_folded.png");

    // Opening the fold grows the frame to the quote's end, below the old height.
    page.run(R"(document.querySelector('[data-view=reader] [data-body=html] iframe').contentDocument
                  .querySelector('details.vq-quote').open = true; return null;)");
    json after;
    EXPECT_TRUE(page.until([&] {
        after = page.run(kFold);
        return after["open"] == true && after["bottom"].get<double>() > before["height"].get<double>() &&
               after["height"].get<double>() >= after["bottom"].get<double>();
    })) << before.dump() << " then " << after.dump();
    window->screenshot("html_reply_open.png");

    // Plain text: the text, then the signature block, then the closed quote pill.
    ASSERT_TRUE(open_message("Inbox", kTextReplySubject));
    json parts;
    EXPECT_TRUE(page.until([&] {
        parts = page.run(R"(
          const b = document.querySelector('[data-view=reader] [data-body=text]');
          if (!b) return null;
          return [...b.children].map((c) => ({ part: c.dataset.part || '', text: c.innerText.trim(),
            expanded: c.querySelector('button[aria-expanded]')?.getAttribute('aria-expanded') ?? null }));)");
        return parts.is_array() && parts.size() == 3;
    })) << parts.dump();
    ASSERT_EQ(parts.size(), 3u) << parts.dump();
    EXPECT_EQ(parts[0]["part"], "text");
    EXPECT_EQ(parts[0]["text"], "Thanks, Friday works for me.");
    EXPECT_EQ(parts[1]["part"], "signature");
    EXPECT_EQ(parts[1]["text"], "Bo Reply\nHarbour Office");
    EXPECT_EQ(parts[2]["part"], "quote");
    EXPECT_EQ(parts[2]["text"], "···");
    EXPECT_EQ(parts[2]["expanded"], "false");
    window->screenshot("text_reply.png");
}

TEST_F(ReaderWindowE2e, TheToolbarsActionsReachTheServer) {
    auto page = steps();
    // Archive, into the folder it creates on the server (named as the back end
    // chooses), then the notice's Undo.
    const auto folders = [] {
        std::set<std::string> out;
        std::istringstream in(dovecot->doveadm({"mailbox", "list", "-u", me.name}));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.insert(line);
        return out;
    };
    const std::set<std::string> before = folders();
    for (const auto& f : before) ASSERT_EQ(f.find("Archive"), std::string::npos) << f;
    ASSERT_NE(uid_of("INBOX", "ferry@test.local"), 0u);
    ASSERT_TRUE(open_message("Inbox", kArchiveSubject));
    ASSERT_TRUE(page.act(kToolbarClick, json::array({"Archive"}))) << page.run(kToolbarLabels).dump();
    // The notice comes once the server moved it; it shows for ten seconds.
    ASSERT_TRUE(page.shown("Message archived.")) << window->log();
    std::vector<std::string> made;
    for (const auto& f : folders())
        if (!before.count(f)) made.push_back(f);
    ASSERT_EQ(made.size(), 1u) << "folders made: " << made.size();
    const std::string archive = made[0];
    EXPECT_NE(uid_of(archive, "ferry@test.local"), 0u) << archive;
    EXPECT_EQ(uid_of("INBOX", "ferry@test.local"), 0u);
    ASSERT_TRUE(page.click("Undo")) << page.run("return document.body.innerText;").dump();
    EXPECT_TRUE(page.until([&] { return uid_of("INBOX", "ferry@test.local") != 0 && uid_of(archive, "ferry@test.local") == 0; }))
        << window->log();

    // Opened, the message is read on the server; "Mark as unread" clears \Seen.
    const std::uint32_t tides = uid_of("INBOX", "tides@test.local");
    ASSERT_NE(tides, 0u);
    ASSERT_TRUE(open_message("Inbox", kUnreadSubject));
    EXPECT_TRUE(page.until([&] { return dovecot->flags_of(me, "INBOX", tides).find("\\Seen") != std::string::npos; }));
    ASSERT_TRUE(page.act(kToolbarClick, json::array({"Mark as unread"}))) << page.run(kToolbarLabels).dump();
    EXPECT_TRUE(page.until([&] { return dovecot->flags_of(me, "INBOX", tides).find("\\Seen") == std::string::npos; }))
        << dovecot->flags_of(me, "INBOX", tides);

    // In the trash, Delete asks first, then removes the message from the server.
    if (const auto why = corvane_test::x_input_missing(); !why.empty()) {
        std::cout << "[ skipped  ] permanent deletion: " << why << "\n";
        return;
    }
    ASSERT_NE(uid_of("Trash", "rubbish@test.local"), 0u);
    ASSERT_TRUE(open_message("Trash", kTrashSubject));
    corvane_test::MessageBoxAnswer box(*window);
    ASSERT_TRUE(page.act(kToolbarClick, json::array({"Delete permanently"}))) << page.run(kToolbarLabels).dump();
    EXPECT_NE(uid_of("Trash", "rubbish@test.local"), 0u) << "nothing goes before the answer";
    ASSERT_TRUE(box.answer(true)) << window->log();
    // The notice shows briefly: watched while the server is read.
    bool noticed = false;
    EXPECT_TRUE(page.until([&] {
        if (!noticed) noticed = page.run("return document.body.innerText.includes('Message deleted.');") == true;
        return noticed && uid_of("Trash", "rubbish@test.local") == 0;
    })) << "noticed: " << noticed << "\n" << window->log();
}

TEST_F(ReaderWindowE2e, SmimeMailIsDecryptedOnOpeningAndItsSignatureDetailed) {
    auto page = steps();
    ASSERT_TRUE(open_message("Inbox", kSealedSubject));
    // The signed mail's row shows the same text: only the reader counts.
    constexpr const char* kReaderHas = R"(
      const r = document.querySelector('[data-view=reader]');
      return Boolean(r && r.innerText.includes(arguments[0]));)";
    EXPECT_TRUE(page.act(kReaderHas, json::array({"Hello, signed world."})))
        << page.run("return document.querySelector('[data-view=reader]').innerText;").dump() << window->log();
    EXPECT_TRUE(page.act(kReaderHas, json::array({"Message decrypted on this device, for this view only: nothing is saved."})))
        << page.run("return document.querySelector('[data-view=reader]').innerText;").dump();
    window->screenshot("smime_decrypted.png");

    ASSERT_TRUE(open_message("Inbox", kSignedSubject));
    // The signature part is the badge's, not a file: no attachment chip in the reader (the
    // row's paperclip is the summary's, whose smime.p7s part is disposed as an attachment).
    ASSERT_TRUE(page.until([&] {
        return page.run("return document.querySelector('[data-view=reader] [data-security] button[title]') !== null;") == true;
    })) << page.run("return document.querySelector('[data-view=reader]').innerText;").dump();
    EXPECT_EQ(page.run(R"(
      return [...document.querySelectorAll('[data-view=reader] [role=list]')].map((l) => l.getAttribute('aria-label') || '')
        .concat([...document.querySelectorAll('[data-view=reader] *')].filter((e) => e.children.length === 0 && e.textContent.includes('p7s')).map((e) => e.textContent))
        .filter((t) => /attachment|p7s/i.test(t));)"),
              json::array());
    for (const auto size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        for (const bool dark : {false, true}) {
            corvane_test::set_dark_theme(*window, dark);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the new layout drawn
            window->screenshot("smime_signed-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                               (dark ? "dark" : "light") + ".png");
        }
    }
    corvane_test::set_dark_theme(*window, false);
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
    ASSERT_TRUE(page.act(R"(
      const b = document.querySelector('[data-view=reader] [data-security] button[title]');
      if (!b) return false;
      b.click();
      return true;)", json::array()))
        << page.run("return document.querySelector('[data-view=reader]').innerText;").dump();
    json dialog;
    EXPECT_TRUE(page.until([&] {
        dialog = page.run("const d = document.querySelector('[role=dialog][aria-labelledby=sig-details-title]');"
                          "return d ? d.innerText : null;");
        return dialog.is_string();
    })) << window->log();
    std::string text = dialog.is_string() ? dialog.get<std::string>() : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("message signature"), std::string::npos) << text;
    EXPECT_NE(text.find("s/mime"), std::string::npos) << text;
    EXPECT_NE(text.find("alice@example.org"), std::string::npos) << text;
    window->screenshot("smime_signature.png");
}

// The sealed mail's whole body is its smime.p7m, disposed as an attachment,
// and the signed one carries its smime.p7s so: both rows show the paperclip
// and say "attachment", and no row draws any other mark of encryption.
TEST_F(ReaderWindowE2e, SmimeRowsShowThePaperclipTheirAttachmentPartsDraw) {
    auto page = steps();
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
    ASSERT_TRUE(page.act(kChooseFolder, json::array({"Inbox"})));
    const std::uint32_t sealed = uid_of("INBOX", "sealed@test.local");
    ASSERT_NE(sealed, 0u);
    json rows;
    const bool listed = page.until([&] {
        rows = page.run(R"(
          return Object.fromEntries([...document.querySelectorAll('li[data-row-key]')].map((li) => [li.innerText.includes(arguments[0]) ? 'sealed' : li.innerText.includes(arguments[1]) ? 'signed' : li.dataset.rowKey, {
            key: li.dataset.rowKey, label: li.querySelector('button').getAttribute('aria-label'),
            lock: li.querySelector('svg.lucide-lock') !== null,
            paperclip: li.querySelector('svg.lucide-paperclip') !== null }]));)",
                        json::array({kSealedSubject, kSignedSubject}));
        return rows.is_object() && rows.contains("sealed") && rows.contains("signed");
    });
    ASSERT_TRUE(listed) << rows.dump() << window->log();
    EXPECT_EQ(rows["sealed"]["key"], std::to_string(sealed));
    for (const char* name : {"sealed", "signed"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rows[name]["paperclip"], true) << rows.dump();
        EXPECT_NE(rows[name]["label"].get<std::string>().find(", attachment"), std::string::npos) << rows.dump();
    }
    for (const auto& [name, row] : rows.items()) {
        EXPECT_EQ(row["lock"], false) << name << ": " << row.dump();
        EXPECT_EQ(row["label"].get<std::string>().find("Encrypted"), std::string::npos) << name << ": " << row.dump();
    }
    const std::string row = "li[data-row-key=\"" + std::to_string(sealed) + "\"]";
    const std::vector<corvane_test::ViewControl> clip = {{"the sealed mail's paperclip", row + " svg.lucide-paperclip"}};
    const std::vector<corvane_test::ViewControl> lock = {{"a lock on the sealed mail's row", row + " svg.lucide-lock"}};
    corvane_test::check_view(*window, "smime_rows", {clip, clip, lock, lock});
}

// The newsletter's misleading link once the service's rules call its host
// opaque: revealed by the stand-in for the maker's services, which reports
// the destination as phishing, so the dialog turns into the phishing warning.
TEST_F(ReaderWindowE2e, ALinkTheServiceReportsAsPhishingShowsTheWarning) {
    velta::test::FakeMakerServices services;
    velta::test::FakeLinkRoutes links(services);
    links.script([](velta::test::LinkScript& s) {
        s.rules = R"({"providers":{},"opaqueHosts":["tracker.example.net"]})";
        s.otherwise = velta::test::json_reply(200, R"({"url":"https://dest.example/win","hops":1,"phishing":"dest.example"})");
    });
    const json before = window->invoke("get_api_settings");
    ASSERT_EQ(window->invoke("set_api_settings", {{"baseUrl", services.api_base_url()}, {"apiKey", "api-key-1"}})["ok"], true);
    auto reload = [] {
        window->load();
        return corvane_test::PageSteps(*window, std::chrono::seconds(90)).until([] {
            try {
                return window->session().execute("return document.querySelector('nav') !== null;") == true;
            } catch (const std::exception&) {
                return false;
            }
        });
    };
    ASSERT_TRUE(reload());
    auto page = steps();
    const std::size_t opened_before = opened().size();
    ASSERT_TRUE(open_message("Inbox", kNewsSubject));
    ASSERT_TRUE(frame("Boats are welcome from Monday.").is_object()) << window->log();
    ASSERT_TRUE(page.act(kClickFrameLink, json::array({"www.example.org"})));
    ASSERT_TRUE(page.shown("Misleading link")) << window->log();
    ASSERT_TRUE(page.click("Reveal destination")) << page.run("return document.body.innerText;").dump();
    EXPECT_TRUE(page.shown("Reported phishing site")) << page.run("return document.body.innerText;").dump();
    EXPECT_TRUE(page.shown("dest.example"));
    window->screenshot("phishing_link.png");

    std::vector<velta::test::SeenRequest> resolved;
    for (const auto& r : services.requests(velta::test::ServiceBase::Api))
        if (r.target == "/v1/links/resolve") resolved.push_back(r);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].header("authorization"), std::optional<std::string>("Bearer api-key-1"));
    EXPECT_EQ(resolved[0].body, R"({"url":"https://tracker.example.net/landing?id=7"})");
    EXPECT_EQ(opened().size(), opened_before) << "a link opened without being asked";

    (void)page.click("Cancel");
    (void)window->invoke("set_api_settings", {{"baseUrl", before["value"]["baseUrl"]}, {"apiKey", ""}});
    (void)reload();
}

// The newsletter's pictures once shown: through the stand-in's image proxy,
// each paid with an anonymous token of its own, the 1x1 tracker counted; on
// reopening from the image cache alone. Without a credential the direct
// route refuses the loopback host, and the warning names it.
TEST_F(ReaderWindowE2e, RemoteImagesComeThroughTheProxyWithOneTokenEach) {
    velta::test::FakeMakerServices services;
    velta::test::FakeImageRoutes proxy(services);
    const std::string h = "http://127.0.0.1:" + std::to_string(images->port());
    // A 96 x 32 blue picture.
    const auto decoded = velta::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAGAAAAAgCAIAAABiouoDAAAARElEQVR42u3QQQkAAAgEsItjRCMaywb+hcESLNXDIQoECRIkSJAgQYIQJEiQ"
        "IEGCBAlCkCBBggQJEiQIQYIECRIk6K8FgMjg8WD378gAAAAASUVORK5CYII=");
    ASSERT_TRUE(decoded);
    const std::string png(decoded->begin(), decoded->end());
    proxy.script([&](velta::test::ImageScript& s) {
        for (const char* path : {"/banner.png", "/set.png", "/source.png", "/poster.png", "/table.png", "/hero.png",
                                 "/inline.png", "/missing.png"})
            s.images[h + path] = velta::test::FakeProxyImage{"image/png", png, false};
        s.images[h + "/open.gif?u=42"] = velta::test::FakeProxyImage{"image/gif", "GIF89a-pixel", true};
    });
    const json before = window->invoke("get_api_settings");
    ASSERT_EQ(window->invoke("set_api_settings", {{"baseUrl", services.api_base_url()}, {"apiKey", "api-key-1"}})["ok"], true);
    const json minted = window->invoke("test_token_refill");
    ASSERT_EQ(minted["ok"], true) << minted.dump() << window->log();
    // The background refill, due 20 to 120 s after the start, may have topped the
    // stock up first and left this one nothing to mint: what the issuer signed counts.
    const auto sizes = proxy.issuance_sizes();
    ASSERT_GE(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), 20u) << minted.dump();
    auto reload = [] {
        window->load();
        return corvane_test::PageSteps(*window, std::chrono::seconds(90)).until([] {
            try {
                return window->session().execute("return document.querySelector('nav') !== null;") == true;
            } catch (const std::exception&) {
                return false;
            }
        });
    };
    constexpr const char* kDataImages = R"(
      const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
      const d = f && f.contentDocument;
      if (!d) return -1;
      return [...d.querySelectorAll('img')].filter((i) => (i.getAttribute('src') || '').startsWith('data:image/')).length;)";
    auto show_images = [&] {
        auto page = steps();
        if (!open_message("Inbox", kNewsSubject)) return false;
        (void)page.click("Show images");  // absent once the choice holds
        return page.until([&] { return page.run(kDataImages).get<int>() >= 2; });
    };
    auto proxy_auths = [&] { return proxy.proxy_authorizations(); };

    ASSERT_TRUE(reload());
    ASSERT_TRUE(show_images()) << steps().run("return document.body.innerText;").dump() << window->log();
    const auto first = proxy_auths();
    ASSERT_FALSE(first.empty());
    std::set<std::string> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), first.size()) << "a token reached the proxy twice";
    for (const auto& a : first) EXPECT_EQ(a.rfind("PrivateToken token=", 0), 0u) << a;
    EXPECT_EQ(proxy.tokens_accepted(), first.size());
    EXPECT_TRUE(images->requests().empty()) << "a picture was fetched from its host directly";
    window->screenshot("remote_images_proxy.png");
    corvane_test::check_view(*window, "remote_images", corvane_test::views::reader());

    // Reopened: every picture from the cache, nothing asked of the proxy.
    ASSERT_TRUE(open_message("Inbox", kHtmlReplySubject));
    ASSERT_TRUE(show_images()) << window->log();
    EXPECT_EQ(proxy_auths().size(), first.size());

    // No credential: the direct route, and an image on this machine refused before any connection.
    ASSERT_EQ(window->invoke("set_api_settings", {{"baseUrl", services.api_base_url()}, {"apiKey", ""}})["ok"], true);
    ASSERT_EQ(window->invoke("clear_image_cache")["value"], 0);
    const json direct = window->invoke(
        "cache_remote_images", {{"accountId", account_id}, {"urls", json::array({"http://127.0.0.1/harbour.png"})}, {"maxMb", 50}, {"forceDirect", false}});
    ASSERT_EQ(direct["ok"], true) << direct.dump();
    EXPECT_EQ(direct["value"]["route"], "direct");
    EXPECT_EQ(direct["value"]["failed"], 1);
    EXPECT_NE(window->log().find("image distante refusée : adresse non publique refusée : 127.0.0.1"), std::string::npos)
        << window->log();
    EXPECT_TRUE(images->requests().empty());

    (void)window->invoke("set_api_settings", {{"baseUrl", before["value"]["baseUrl"]}, {"apiKey", ""}});
    (void)reload();
}

}  // namespace
}  // namespace reader_window_e2e
