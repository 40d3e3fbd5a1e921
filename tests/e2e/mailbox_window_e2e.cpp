// The mailbox of one Dovecot user through the real window: the first script
// without the dictionaries, then as a person
// sees it (the inbox newest first, the next page on scrolling, the folders in
// the side navigation with their unread counts, a star that reaches the
// server, a search by a word of a body), then through the page's invoke as the
// views call the mail commands, each result read back from the server with
// doveadm; then a conversation in a nested folder, a mail delivered while the
// inbox is shown, and a second account in the inbox of all accounts; last, a
// restart with the server out of reach shows the cached list, and the banner
// saying so, arriving after the rows, takes its room above the list, which it
// pushes down, and covers neither the search field nor a row.
// One window serves the groups, in this order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/views.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace mailbox_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr std::uint32_t kInboxSize = 120;  // three pages of 50

// A reply as a mail program writes it: the thread's ids in References.
std::string reply_mail(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& message_id, const std::string& references, const std::string& date,
                       const std::string& body) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + message_id +
           "\r\nIn-Reply-To: " + references.substr(references.rfind('<')) + "\r\nReferences: " + references +
           "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body + "\r\n";
}

constexpr const char* kTripFolder = "Projects/Trip";

std::string note_subject(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Note %03u", n);
    return buf;
}

// Note n is the n-th saved (UID n) and the n-th oldest: one hour apart.
std::string note(const velta::test::DovecotUser& me, std::uint32_t n) {
    char date[48];
    std::snprintf(date, sizeof date, "%02u Nov 2026 %02u:00:00 +0000", 1 + (n - 1) / 24, (n - 1) % 24);
    std::string body = "Body of note " + std::to_string(n) + ".";
    if (n == 60) body += " A kingfisher dived into the pond.";
    return corvane_test::plain_mail("Ann Example <ann@example.test>", me.name, note_subject(n),
                                    "<note" + std::to_string(n) + "@test.local>", date, body);
}

class MailboxWindowE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;
    static inline velta::test::DovecotUser other;
    static inline std::string account_id;
    static inline json account;

    static void SetUpTestSuite() {
        auto started = CorvaneWindow::start("mailbox_window_e2e");
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        if (!window) return;
        dovecot = &velta::test::PostfixPeer::shared().mailstore();
        me = dovecot->new_user("boxes");
        for (std::uint32_t n = 1; n <= kInboxSize; ++n) dovecot->save(me, "INBOX", note(me, n));
        dovecot->create_mailbox(me, "Projects");
        dovecot->save(me, "Projects",
                      corvane_test::plain_mail("Bo <bo@example.test>", me.name, "Plan A", "<plan-a@test.local>",
                                               "10 Nov 2026 09:00:00 +0000", "First plan."));
        dovecot->save(me, "Projects",
                      corvane_test::plain_mail("Bo <bo@example.test>", me.name, "Plan B", "<plan-b@test.local>",
                                               "11 Nov 2026 09:00:00 +0000", "Second plan."));
        // A conversation of three in a folder nested under Projects.
        dovecot->create_mailbox(me, kTripFolder);
        dovecot->save(me, kTripFolder,
                      corvane_test::plain_mail("Dana Walker <dana@example.test>", me.name, "Trip to the coast",
                                               "<trip-1@test.local>", "13 Nov 2026 08:00:00 +0000", "Shall we go?"));
        dovecot->save(me, kTripFolder,
                      reply_mail("Eli Rowe <eli@example.test>", me.name, "Re: Trip to the coast", "<trip-2@test.local>",
                                 "<trip-1@test.local>", "13 Nov 2026 09:00:00 +0000", "Yes, on Friday."));
        dovecot->save(me, kTripFolder,
                      reply_mail("Fay Stone <fay@example.test>", me.name, "Re: Trip to the coast", "<trip-3@test.local>",
                                 "<trip-1@test.local> <trip-2@test.local>", "13 Nov 2026 10:00:00 +0000",
                                 "I will bring the map."));
        // Never listed by the window: its message is opened uncached.
        dovecot->create_mailbox(me, "Later");
        dovecot->save(me, "Later",
                      corvane_test::plain_mail("Cy <cy@example.test>", me.name, "Read me later", "<later@test.local>",
                                               "12 Nov 2026 09:00:00 +0000", "Kept for later."));

        window->invoke("set_ui_language", {{"code", "en"}});
        // The certificate allowance: the program pins the test CA's leaf on first use.
        account = {{"id", ""}, {"email", me.name}, {"displayName", "Robin Boxes"}, {"imapHost", "localhost"},
                        {"imapPort", dovecot->imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                        {"smtpPort", 9}, {"smtpSecurity", "ssl"}, {"color", nullptr}, {"createdAt", 0},
                        {"allowInvalidCerts", true}, {"protocol", "imap"}};
        json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            return;
        }
        account_id = saved["value"]["id"];
        account = saved["value"];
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

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    static json invoke(const std::string& cmd, json args) {
        args["accountId"] = account_id;
        return window->invoke(cmd, args);
    }
    static std::vector<std::uint32_t> uids_of(const json& summaries) {
        std::vector<std::uint32_t> out;
        for (const auto& s : summaries) out.push_back(s["uid"].get<std::uint32_t>());
        return out;
    }
    static const json* summary(const json& summaries, std::uint32_t uid) {
        for (const auto& s : summaries)
            if (s["uid"] == uid) return &s;
        return nullptr;
    }
    static std::size_t count_of(const std::string& mailbox, std::uint32_t n) {
        return dovecot->search_uids(me, mailbox, "header message-id note" + std::to_string(n) + "@test.local").size();
    }
};

// The first script carries no dictionary: the page loads its language's beside it.
TEST_F(MailboxWindowE2e, TheFirstScriptHoldsNoDictionary) {
    auto page = steps();
    window->load();
    ASSERT_TRUE(page.shown(note_subject(120))) << window->log();
    json first = window->session().execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      fetch(document.querySelector("script[type=module]").src).then((r) => r.text()).then(
        (text) => done(["Preparing your mailbox", "paration de votre bo", "Ihr Postfach wird vorbereitet"]
          .filter((t) => text.includes(t))),
        (e) => done(String(e)));
    )JS");
    EXPECT_EQ(first, json::array()) << "texts of the first script";
}

TEST_F(MailboxWindowE2e, TheMailboxAsAPersonSeesIt) {
    auto page = steps();
    // Newest first, each row with its sender, subject and the start of its body.
    const bool listed = page.shown(note_subject(120));
    if (!listed) window->screenshot("inbox_missing.png");
    ASSERT_TRUE(listed) << page.run("return document.body.innerText;").dump() << window->log();
    json rows = page.run(corvane_test::kRowTextsScript);
    ASSERT_GE(rows.size(), 2u) << rows.dump();
    const std::string top = rows[0];
    EXPECT_NE(top.find(note_subject(120)), std::string::npos) << top;
    EXPECT_NE(top.find("Ann Example"), std::string::npos) << top;
    EXPECT_NE(top.find("Body of note 120."), std::string::npos) << top;
    EXPECT_NE(rows[1].get<std::string>().find(note_subject(119)), std::string::npos) << rows.dump();
    window->screenshot("inbox.png");

    // Scrolling to the end asks for the next 50: the 100th newest shows up.
    const bool paged = page.until([&] {
        return page.run(R"(
          let el = document.querySelector('li[data-row-key]');
          while (el && !(el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible')) el = el.parentElement;
          if (el) { el.scrollTop = el.scrollHeight; el.dispatchEvent(new Event('scroll')); }
          return [...document.querySelectorAll('li[data-row-key]')].some((li) => li.innerText.includes(arguments[0]));)",
                        json::array({note_subject(kInboxSize - 99)})) == true;
    });
    EXPECT_TRUE(paged) << page.run(corvane_test::kRowTextsScript).dump() << window->log();
    window->screenshot("next_page.png");

    // The side navigation: the role folders by name, Projects with its two unread.
    constexpr const char* kNavRow = R"(
      return [...document.querySelectorAll('nav button[title]')].filter((b) => b.title === arguments[0])
          .map((b) => b.innerText.replace(/\s+/g, ' ').trim());)";
    EXPECT_TRUE(page.until([&] {
        json r = page.run(kNavRow, json::array({"Projects"}));
        return !r.empty() && r[0].get<std::string>().find('2') != std::string::npos;
    })) << page.run(kNavRow, json::array({"Projects"})).dump();
    const std::string nav = page.run("return document.querySelector('nav').innerText;");
    for (const char* role : {"Inbox", "Sent", "Trash", "Archive"}) EXPECT_NE(nav.find(role), std::string::npos) << nav;
    window->screenshot("side_navigation.png");

    // Choosing a folder lists its mail.
    ASSERT_TRUE(page.act(R"(
      const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === arguments[0]);
      if (!b) return false;
      b.click();
      return true;)",
                         json::array({"Projects"})));
    ASSERT_TRUE(page.shown("Plan A")) << window->log();
    ASSERT_TRUE(page.shown("Plan B"));

    // The star reaches the server as \Flagged.
    const auto plan_a = dovecot->search_uids(me, "Projects", "header message-id plan-a@test.local");
    ASSERT_EQ(plan_a.size(), 1u);
    ASSERT_TRUE(page.act(R"(
      const row = [...document.querySelectorAll('li[data-row-key]')].find((li) => li.innerText.includes(arguments[0]));
      const star = row && row.querySelector('button[aria-label="Add star"]');
      if (!star) return false;
      star.click();
      return true;)",
                         json::array({"Plan A"})));
    EXPECT_TRUE(page.until([&] {
        return dovecot->flags_of(me, "Projects", plan_a[0]).find("\\Flagged") != std::string::npos;
    })) << dovecot->flags_of(me, "Projects", plan_a[0]);
    window->screenshot("starred.png");

    // Two words of a body find their mail once the listed bodies are cached.
    EXPECT_TRUE(page.until([&] {
        json counts = invoke("mailbox_cache_counts", json::object());
        return counts["ok"] == true && counts["value"][1].get<std::int64_t>() >= 100;
    })) << invoke("mailbox_cache_counts", json::object()).dump();
    ASSERT_TRUE(page.type("input[data-search-input]", "kingfisher pond"));
    // Only hits drawn on screen count: the results replace the folder's rows.
    const char* hits = R"(
      return [...document.querySelectorAll('[data-search-results] li')].filter((li) => {
        const r = li.getBoundingClientRect();
        return r.height > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
      }).map((li) => li.innerText + ' | marked: ' + [...li.querySelectorAll('mark')].map((m) => m.textContent).join(','));)";
    EXPECT_TRUE(page.until([&] {
        json r = page.run(hits);
        if (r.empty()) return false;
        const std::string first = r[0];
        return first.find(note_subject(60)) != std::string::npos &&
               first.find("marked: kingfisher,pond") != std::string::npos;
    })) << page.run(hits).dump() << window->log();
    window->screenshot("search.png");
    (void)page.type("input[data-search-input]", "");
}

// Each view as drawn, at the common window sizes and in both themes.
TEST_F(MailboxWindowE2e, TheInboxTheReaderAndTheComposerAreDrawnVisibly) {
    auto page = steps();
    ASSERT_TRUE(page.act(R"(
      const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === 'Inbox');
      if (!b) return false;
      b.click();
      return true;)",
                         json::array()));
    ASSERT_TRUE(page.shown(note_subject(120))) << window->log();
    corvane_test::check_view(*window, "inbox", corvane_test::views::mailbox());

    ASSERT_TRUE(page.act(corvane_test::kOpenRowScript, json::array({note_subject(120)})));
    ASSERT_TRUE(page.shown("Body of note 120.")) << window->log();
    corvane_test::check_view(*window, "reader", corvane_test::views::reader());
    // The reader takes the rest of the row: a pane sized by its content left a
    // strip of the window's background at its right.
    EXPECT_EQ(page.run(R"(
      const r = document.querySelector('[data-view=reader]').getBoundingClientRect();
      return Math.round(window.innerWidth - r.right);)"),
              0);

    ASSERT_TRUE(page.click("Compose"));
    ASSERT_TRUE(page.until([&] { return page.run("return document.querySelector('[data-composer]') !== null;") == true; }));
    corvane_test::check_view(*window, "composer", corvane_test::views::composer());
    // A fresh page: no composer or open message is left for the next case.
    window->load();
    ASSERT_TRUE(page.until([] {
        try {
            return window->session().execute("return document.querySelector('nav') !== null;") == true;
        } catch (const std::exception&) {
            return false;
        }
    }));
}

TEST_F(MailboxWindowE2e, TheMailCommandsThroughThePagesInvoke) {
    auto page = steps();
    // Pages of 50, newest first, as the server holds the folder.
    auto server = dovecot->search_uids(me, "INBOX");
    std::sort(server.begin(), server.end(), std::greater<>());
    ASSERT_EQ(server.size(), kInboxSize);
    for (std::uint32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        json r = invoke("fetch_emails", {{"folder", "INBOX"}, {"page", p}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        const auto first = server.begin() + 50 * p;
        const std::vector<std::uint32_t> want(first, std::min(first + 50, server.end()));
        EXPECT_EQ(uids_of(r["value"]), want);
    }

    // Another client flags one and expunges another: the next page 0 shows both.
    dovecot->doveadm({"flags", "add", "-u", me.name, "\\Flagged", "mailbox", "INBOX", "uid", "118"});
    dovecot->doveadm({"expunge", "-u", me.name, "mailbox", "INBOX", "uid", "119"});
    json first = invoke("fetch_emails", {{"folder", "INBOX"}, {"page", 0}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(summary(first["value"], 119), nullptr);
    ASSERT_NE(summary(first["value"], 118), nullptr);
    EXPECT_EQ((*summary(first["value"], 118))["flagged"], true);
    json cached = invoke("cached_emails", {{"folder", "INBOX"}, {"page", 0}});
    ASSERT_EQ(cached["ok"], true) << cached.dump();
    EXPECT_EQ(summary(cached["value"], 119), nullptr) << "the cache follows the server";
    ASSERT_NE(summary(cached["value"], 118), nullptr);
    EXPECT_EQ((*summary(cached["value"], 118))["flagged"], true);

    // The listed bodies are cached soon after: one opens with its server copy gone.
    EXPECT_TRUE(page.until([&] {
        json counts = invoke("mailbox_cache_counts", json::object());
        return counts["ok"] == true && counts["value"][0] == counts["value"][1];
    })) << invoke("mailbox_cache_counts", json::object()).dump();
    dovecot->doveadm({"expunge", "-u", me.name, "mailbox", "INBOX", "uid", "117"});
    json opened = invoke("fetch_email", {{"folder", "INBOX"}, {"uid", 117}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_NE(opened["value"].dump().find("Body of note 117."), std::string::npos) << opened.dump();

    // An uncached message opened is marked read on the server and in the cache.
    const auto later = dovecot->search_uids(me, "Later");
    ASSERT_EQ(later.size(), 1u);
    json read = invoke("fetch_email", {{"folder", "Later"}, {"uid", later[0]}});
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_NE(read["value"].dump().find("Kept for later."), std::string::npos) << read.dump();
    EXPECT_NE(dovecot->flags_of(me, "Later", later[0]).find("\\Seen"), std::string::npos);
    json later_cached = invoke("cached_emails", {{"folder", "Later"}, {"page", 0}});
    ASSERT_EQ(later_cached["ok"], true) << later_cached.dump();
    ASSERT_NE(summary(later_cached["value"], later[0]), nullptr) << later_cached.dump();
    EXPECT_EQ((*summary(later_cached["value"], later[0]))["seen"], true);

    // Flags, a move, a delete and the archive, each as the server then holds it.
    struct Flag {
        const char* cmd;
        json args;
        const char* flag;
    } flags[] = {
        {"mark_flagged", {{"folder", "INBOX"}, {"uid", 110}, {"flagged", true}}, "\\Flagged"},
        {"mark_read", {{"folder", "INBOX"}, {"uid", 110}, {"read", true}}, "\\Seen"},
        {"mark_replied", {{"folder", "INBOX"}, {"uid", 110}, {"forwarded", false}}, "\\Answered"},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.cmd);
        json r = invoke(f.cmd, f.args);
        EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_NE(dovecot->flags_of(me, "INBOX", 110).find(f.flag), std::string::npos)
            << dovecot->flags_of(me, "INBOX", 110);
    }
    json unflag = invoke("mark_flagged", {{"folder", "INBOX"}, {"uid", 110}, {"flagged", false}});
    EXPECT_EQ(unflag["ok"], true) << unflag.dump();
    EXPECT_EQ(dovecot->flags_of(me, "INBOX", 110).find("\\Flagged"), std::string::npos);

    json moved = invoke("move_email", {{"folder", "INBOX"}, {"uid", 109}, {"target", "Projects"}});
    EXPECT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_EQ(count_of("INBOX", 109), 0u);
    EXPECT_EQ(count_of("Projects", 109), 1u);

    json deleted = invoke("delete_email", {{"folder", "INBOX"}, {"uid", 108}});
    EXPECT_EQ(deleted["ok"], true) << deleted.dump();
    EXPECT_EQ(count_of("INBOX", 108), 0u);
    EXPECT_EQ(count_of("Trash", 108), 0u) << "deleted for good, not moved to the trash";

    json archive = invoke("ensure_archive_folder", {{"from", "INBOX"}});
    ASSERT_EQ(archive["ok"], true) << archive.dump();
    ASSERT_EQ(archive["value"], "Archive") << archive.dump();
    json archived = invoke("move_email", {{"folder", "INBOX"}, {"uid", 107}, {"target", "Archive"}});
    EXPECT_EQ(archived["ok"], true) << archived.dump();
    EXPECT_EQ(count_of("INBOX", 107), 0u);
    EXPECT_EQ(count_of("Archive", 107), 1u);

    json after = invoke("cached_emails", {{"folder", "INBOX"}, {"page", 0}});
    ASSERT_EQ(after["ok"], true) << after.dump();
    for (std::uint32_t gone : {107u, 108u, 109u}) EXPECT_EQ(summary(after["value"], gone), nullptr) << gone;
}

// The nav button of a folder by its title: its text, its indentation and its place.
constexpr const char* kNavRows = R"(
  return [...document.querySelectorAll('nav[aria-label="Folders"] button[title]')].map((b) => ({
    title: b.title, text: b.innerText.replace(/\s+/g, ' ').trim(), indent: b.style.paddingLeft }));)";

constexpr const char* kChooseFolder = R"(
  const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === arguments[0]);
  if (!b) return false;
  b.click();
  return true;)";

TEST_F(MailboxWindowE2e, ANestedFolderSitsUnderItsParentAndAConversationIsOneRow) {
    auto page = steps();
    json nav;
    const bool nested = page.until([&] {
        nav = page.run(kNavRows);
        for (std::size_t i = 1; i < nav.size(); ++i)
            if (nav[i]["title"] == kTripFolder)
                return nav[i - 1]["title"] == "Projects" && nav[i]["text"].get<std::string>().rfind("Trip", 0) == 0 && nav[i]["indent"] == "28px" &&
                       nav[i - 1]["indent"] == "10px";
        return false;
    });
    EXPECT_TRUE(nested) << nav.dump();
    window->screenshot("nested_folder.png");

    ASSERT_TRUE(page.act(kChooseFolder, json::array({kTripFolder})));
    // One row for the three, newest first in its people, with its size.
    json rows;
    const bool one_row = page.until([&] {
        rows = page.run(R"(
          return [...document.querySelectorAll('li[data-row-key]')].map((li) => ({
            text: li.innerText, label: li.querySelector('button').getAttribute('aria-label'),
            size: [...li.querySelectorAll('span[title]')].map((s) => s.title + '=' + s.textContent) }));)");
        return rows.size() == 1 && rows[0]["text"].get<std::string>().find("Fay, Eli, Dana") != std::string::npos;
    });
    ASSERT_TRUE(one_row) << rows.dump() << window->log();
    const std::string text = rows[0]["text"];
    EXPECT_NE(text.find("Trip to the coast"), std::string::npos) << text;
    EXPECT_NE(text.find("I will bring the map."), std::string::npos) << "the latest message's start: " << text;
    EXPECT_NE(rows[0]["size"].dump().find("3 messages in the conversation=3"), std::string::npos) << rows.dump();
    window->screenshot("conversation_row.png");
    // Its size badge and the list's filter chips, in both themes.
    corvane_test::check_view(*window, "conversation_row", corvane_test::views::mailbox());
}

// The default quick replies a first start stored in English follow the
// language: French chosen in the settings, the reader offers them in French.
TEST_F(MailboxWindowE2e, TheDefaultQuickRepliesFollowTheLanguage) {
    auto page = steps();
    const json english = {"Got it, thanks.", "Got it, I'll take a look and get back to you.", "Read, thanks!"};
    const json french = {"Bien reçu, merci.", "Bien reçu, je regarde et je reviens vers vous.", "Lu, merci !"};
    const auto stored = [] { return window->invoke("get_prefs")["value"]["quickReplies"]; };
    ASSERT_EQ(stored(), english) << window->invoke("get_prefs").dump();

    ASSERT_TRUE(page.act(R"(
      const b = document.querySelector('nav button[aria-label="Settings"]');
      if (!b) return false;
      b.click();
      return true;)",
                         json::array()));
    const auto choose_tab = [&](const std::string& label) {
        return page.act(R"(
          const b = [...document.querySelectorAll('nav[aria-label="Sections"] button')].find((x) => x.innerText.trim() === arguments[0]);
          if (!b) return false;
          b.click();
          return true;)",
                        json::array({label}));
    };
    // Each tab starts at its top: Privacy read to its end, then App.
    ASSERT_TRUE(choose_tab("Privacy"));
    ASSERT_TRUE(page.act(R"(
      const s = document.querySelector('[data-tab=privacy]');
      if (!s || s.scrollHeight <= s.clientHeight + 10) return false;
      s.scrollTop = s.scrollHeight;
      return s.scrollTop > 0;)",
                         json::array()));
    const corvane_test::ViewControl tab_title = {"the tab's title", "[role=dialog] header h3"};
    corvane_test::check_view(*window, "settings_privacy_end", {{tab_title}, {tab_title}});
    ASSERT_TRUE(choose_tab("App"));
    EXPECT_TRUE(page.until([&] {
        return page.run("const s = document.querySelector('[data-tab=app]'); return s ? s.scrollTop : null;") == 0;
    }));
    const corvane_test::ViewControl language = {"the language choice", "[data-tab=app] select"};
    corvane_test::check_view(*window, "settings_app", {{tab_title, language}, {tab_title, language}});
    ASSERT_TRUE(page.choose("[data-tab=app] select", "fr"));
    // Kept in French, for the next start and the other devices.
    EXPECT_TRUE(page.until([&] { return stored() == french; })) << stored().dump();

    const auto reload = [&] {
        window->load();
        return page.until([] {
            try {
                return window->session().execute("return document.querySelector('nav') !== null;") == true;
            } catch (const std::exception&) {
                return false;
            }
        });
    };
    ASSERT_TRUE(reload());
    ASSERT_TRUE(page.act(kChooseFolder, json::array({"Boîte de réception"})));
    ASSERT_TRUE(page.act(corvane_test::kOpenRowScript, json::array({note_subject(120)}))) << window->log();
    constexpr const char* kPills = R"(
      const g = [...document.querySelectorAll('[role=group]')].find((x) => x.getAttribute('aria-label') === arguments[0]);
      return g ? [...g.querySelectorAll('button')].map((b) => b.innerText.trim()) : null;)";
    json pills;
    EXPECT_TRUE(page.until([&] {
        pills = page.run(kPills, json::array({"Réponses rapides"}));
        return pills.is_array() && pills.size() == 4 && json(std::vector<json>(pills.begin(), pills.begin() + 3)) == french;
    })) << pills.dump();
    const corvane_test::ViewControl pill = {"the first quick reply", "[role=group][aria-label=\"Réponses rapides\"] button"};
    corvane_test::check_view(*window, "quick_replies_fr", {{pill}, {pill}});

    // The system language again, for the cases after this one.
    (void)page.run("localStorage.removeItem('corvane.language'); return null;");
    ASSERT_TRUE(reload());
}

TEST_F(MailboxWindowE2e, AMailDeliveredWhileTheInboxIsShownAppearsAtTheTop) {
    corvane_test::PageSteps page(*window, std::chrono::seconds(90));
    ASSERT_TRUE(page.act(kChooseFolder, json::array({"Inbox"})));
    ASSERT_TRUE(page.shown(note_subject(118))) << window->log();
    // Every row drawn with the arrival mark is noted, however briefly it holds it.
    page.run(R"(
      window.__arrived = [];
      const note = (el) => { if (el.matches && el.matches('li.mail-arrive')) window.__arrived.push(el.textContent); };
      new MutationObserver((changes) => {
        for (const c of changes) {
          note(c.target);
          for (const n of c.addedNodes) if (n.nodeType === 1) { note(n); n.querySelectorAll('li.mail-arrive').forEach(note); }
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
      return true;)");
    dovecot->lmtp_deliver(me, corvane_test::plain_mail("Gil Post <gil@example.test>", me.name, "Hot off the press",
                                                       "<fresh@test.local>", "17 Dec 2026 09:00:00 +0000",
                                                       "Delivered while you looked."));
    const bool arrived = page.until([&] {
        json rows = page.run(corvane_test::kRowTextsScript);
        return !rows.empty() && rows[0].get<std::string>().find("Hot off the press") != std::string::npos;
    });
    EXPECT_TRUE(arrived) << page.run(corvane_test::kRowTextsScript).dump() << window->log();
    json marked = page.run("return window.__arrived;");
    EXPECT_NE(marked.dump().find("Hot off the press"), std::string::npos) << marked.dump();
    window->screenshot("arrival.png");
}

TEST_F(MailboxWindowE2e, AllAccountsMergesBothInboxesByDate) {
    auto page = steps();
    other = dovecot->new_user("others");
    dovecot->save(other, "INBOX",
                  corvane_test::plain_mail("Hal Other <hal@example.test>", other.name, "Newest of all",
                                           "<other-1@test.local>", "06 Nov 2026 10:00:00 +0000", "First."));
    dovecot->save(other, "INBOX",
                  corvane_test::plain_mail("Hal Other <hal@example.test>", other.name, "Between two notes",
                                           "<other-2@test.local>", "05 Nov 2026 22:30:00 +0000", "Second."));
    json second = account;
    second["id"] = "";
    second["createdAt"] = 0;
    second["email"] = other.name;
    second["displayName"] = "Sam Other";
    json saved = window->invoke("save_account", {{"req", {{"account", second}, {"password", other.password}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    window->load();

    ASSERT_TRUE(page.click("All accounts")) << page.run("return document.body.innerText;").dump();
    json rows;
    const auto at = [&](const std::string& subject) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]["text"].get<std::string>().find(subject) != std::string::npos) return std::ptrdiff_t(i);
        return -1;
    };
    const bool merged = page.until([&] {
        rows = page.run(R"(
          return [...document.querySelectorAll('li[data-row-key]')].map((li) => {
            const stripe = li.querySelector('.mail-row > span[aria-hidden]');
            return { text: li.innerText, stripe: stripe ? getComputedStyle(stripe).backgroundColor : '' };
          });)");
        // The receiving address is drawn once the row knows its account: waited for too.
        const auto shows = [&](const std::string& subject, const std::string& address) {
            const auto i = at(subject);
            return i >= 0 && rows[i]["text"].get<std::string>().find(address) != std::string::npos;
        };
        return shows("Newest of all", other.name) && at("Between two notes") >= 0 &&
               shows(note_subject(120), me.name) && at(note_subject(118)) >= 0;
    });
    ASSERT_TRUE(merged) << rows.dump() << window->log();
    EXPECT_LT(at("Newest of all"), at(note_subject(120))) << rows.dump();
    EXPECT_LT(at(note_subject(120)), at("Between two notes")) << rows.dump();
    EXPECT_LT(at("Between two notes"), at(note_subject(118))) << rows.dump();
    struct Expect {
        std::string subject;
        std::string address;
    } expected[] = {{"Newest of all", other.name}, {note_subject(120), me.name}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.subject);
        const json& row = rows[at(e.subject)];
        EXPECT_NE(row["text"].get<std::string>().find(e.address), std::string::npos) << row.dump();
        const std::string stripe = row["stripe"];
        EXPECT_TRUE(!stripe.empty() && stripe != "rgba(0, 0, 0, 0)") << row.dump();
    }
    window->screenshot("all_accounts.png");

    // Back to the first account's own list for the groups after this one.
    ASSERT_TRUE(page.act(R"(
      const b = [...document.querySelectorAll('button[aria-label]')].find((x) => x.getAttribute('aria-label').endsWith(arguments[0]) && x.hasAttribute('aria-pressed'));
      if (!b) return false;
      b.click();
      return true;)",
                         json::array({", " + me.name})));
    ASSERT_TRUE(page.shown(note_subject(120)));
}

// ctest runs every case in a process of its own: this one cannot count on the
// cases before it having listed the inbox, so it has the list seen and cached
// first, or the restart would find an empty cache and rightly show the failure.
TEST_F(MailboxWindowE2e, ARestartWithoutTheServerShowsTheCachedList) {
    auto page = steps();
    if (count_of("INBOX", 119) > 0) dovecot->doveadm({"expunge", "-u", me.name, "mailbox", "INBOX", "uid", "119"});
    ASSERT_TRUE(page.act(kChooseFolder, json::array({"Inbox"}))) << page.run("return document.body.innerText;").dump();
    ASSERT_TRUE(page.shown(note_subject(120))) << window->log();
    json server = invoke("fetch_emails", {{"folder", "INBOX"}, {"page", 0}});
    ASSERT_EQ(server["ok"], true) << server.dump();
    EXPECT_TRUE(page.until([&] {
        json folders = invoke("cached_folders", json::object());
        json cached = invoke("cached_emails", {{"folder", "INBOX"}, {"page", 0}});
        return folders["ok"] == true && folders["value"].is_array() && !folders["value"].empty() &&
               cached["ok"] == true && summary(cached["value"], 120) != nullptr &&
               summary(cached["value"], 119) == nullptr;
    })) << invoke("cached_emails", {{"folder", "INBOX"}, {"page", 0}}).dump();

    // The account now points at a port nobody listens on.
    json away = account;
    away["imapPort"] = corvane_test::free_loopback_port();
    json saved = window->invoke("save_account", {{"req", {{"account", away}, {"password", me.password}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    std::string why;
    ASSERT_TRUE(window->restart(why)) << why;
    ASSERT_TRUE(page.shown(note_subject(120))) << page.run("return document.body.innerText;").dump() << window->log();
    json rows = page.run(corvane_test::kRowTextsScript);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.dump().find(note_subject(120)), std::string::npos) << rows.dump();
    EXPECT_EQ(page.run("return document.body.innerText;").dump().find(note_subject(119)), std::string::npos)
        << "expunged on the server before the restart";
    // The failed refresh behind it is no error in the list.
    EXPECT_EQ(page.run("return document.querySelectorAll('[role=alert]').length;"), 0)
        << page.run("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText);").dump();
    window->screenshot("cached_after_restart.png");
}

// Where the list stands and what of it a person can reach: the first rows' tops and
// whether each is the topmost element at its centre, the search control (the field on
// wide windows, the header's button on narrow ones) likewise, and the banner's box.
constexpr const char* kListPlaceScript = R"JS(
  const hitAt = (e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && e.contains(hit);
  };
  const main = document.querySelector("main[data-view=mail]").getBoundingClientRect();
  // On narrow windows the round compose button stands over the list's bottom right.
  const fab = document.querySelector("[data-floating-compose]");
  const listBottom = fab !== null && fab.getClientRects().length > 0 ? Math.min(main.bottom, fab.getBoundingClientRect().top) : main.bottom;
  const rows = [...document.querySelectorAll("li[data-row-key]")].slice(0, 12).map((li) => {
    const r = li.getBoundingClientRect();
    return { key: li.dataset.rowKey, top: r.top, inView: r.top + r.height / 2 < listBottom, seen: hitAt(li) };
  });
  const search = [...document.querySelectorAll("input[data-search-input], header.app-header button[aria-label=Search]")]
    .find((e) => e.offsetParent !== null) ?? null;
  const banner = document.querySelector("[data-banner=reauth] p");
  const b = banner && banner.getBoundingClientRect();
  return { rows, searchSeen: search !== null && search.offsetParent !== null && hitAt(search),
           searchTop: search && search.getBoundingClientRect().top, mainTop: main.top, mainBottom: main.bottom,
           banner: b && { top: b.top, bottom: b.bottom, seen: hitAt(banner), text: banner.innerText } };
)JS";

TEST_F(MailboxWindowE2e, AServerOutOfReachAfterTheRowsPushesTheListDownAndCoversNothing) {
    auto page = steps();
    ASSERT_TRUE(page.shown(note_subject(120))) << window->log();
    const std::string text = me.name + ": server unreachable for now, retrying automatically.";
    auto reachable = [&](bool yes) {
        json sent = window->invoke("test_emit", {{"event", "mail:reachability"},
                                                 {"payload", {{"accountId", account_id}, {"reachable", yes}}}});
        ASSERT_EQ(sent["ok"], true) << sent.dump();
    };
    auto place = [&] { return page.run(kListPlaceScript); };
    for (const auto& size : corvane_test::kViewSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        // The watcher may have told it already: the rows are measured without it.
        reachable(true);
        ASSERT_TRUE(page.until([&] { return place()["banner"].is_null(); })) << place().dump();
        json before = place();
        ASSERT_FALSE(before["rows"].empty()) << before.dump();
        EXPECT_EQ(before["searchSeen"], true) << before.dump();
        reachable(false);
        json after;
        ASSERT_TRUE(page.until([&] {
            after = place();
            return after["banner"].is_object();
        })) << window->log();
        EXPECT_EQ(after["banner"]["text"], text);
        EXPECT_EQ(after["banner"]["seen"], true) << after.dump();
        const bool narrow = size.width < 1024;
        // In the banner region between the header and the list, not over the list: the
        // list starts below it, pushed down as a whole by the room the banner takes.
        EXPECT_LE(after["banner"]["bottom"].get<double>(), after["mainTop"].get<double>() + 0.5) << after.dump();
        const double pushed = after["mainTop"].get<double>() - before["mainTop"].get<double>();
        EXPECT_GT(pushed, 0.5) << "the list was not pushed down: " << before.dump() << after.dump();
        // The wide list's own search field goes down with it; the narrow header's button stays.
        EXPECT_NEAR(after["searchTop"].get<double>() - before["searchTop"].get<double>(), narrow ? 0.0 : pushed, 0.5)
            << after.dump();
        EXPECT_EQ(after["searchSeen"], true) << after.dump();
        for (const auto& row : before["rows"]) {
            const json* now = nullptr;
            for (const auto& r : after["rows"])
                if (r["key"] == row["key"]) now = &r;
            ASSERT_NE(now, nullptr) << row.dump() << after.dump();
            EXPECT_NEAR((*now)["top"].get<double>() - row["top"].get<double>(), pushed, 0.5)
                << "row " << row["key"] << " did not move with the list: " << after.dump();
            if ((*now)["inView"] == true) {
                EXPECT_EQ((*now)["seen"], true) << "row " << row["key"] << " covered";
            }
        }
        corvane_test::screenshot_in_both_themes(*window, "banner-after-rows-" + std::to_string(size.width));
        // The search field (on narrow windows opened from the header) still takes what
        // is typed, and finds.
        const std::string field = narrow ? "header.app-header input[type=search]" : "input[data-search-input]";
        if (narrow) {
            ASSERT_TRUE(page.click("Search"));
        }
        ASSERT_TRUE(page.type(field, "kingfisher"));
        EXPECT_EQ(page.run("return document.querySelector(arguments[0]).value;", json::array({field})), "kingfisher");
        EXPECT_TRUE(page.until([&] {
            return page.run("return [...document.querySelectorAll('[data-search-results] li')].some("
                            "(li) => li.innerText.includes(arguments[0]));",
                            json::array({note_subject(60)})) == true;
        })) << page.run("return document.body.innerText;").dump();
        EXPECT_EQ(page.run(kListPlaceScript)["banner"]["seen"], true);
        if (narrow) {
            ASSERT_TRUE(page.click("Close search"));
        } else {
            (void)page.type(field, "");
        }
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    auto parts = corvane_test::views::mailbox();
    parts.wide.push_back({"the banner of the server out of reach", "[data-banner=reauth] p"});
    parts.narrow.push_back({"the banner of the server out of reach", "[data-banner=reauth] p"});
    corvane_test::check_view(*window, "inbox_server_out_of_reach", parts);
}

}  // namespace
}  // namespace mailbox_window_e2e
