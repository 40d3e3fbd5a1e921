// The person's own replies through the real window: a reply put in Sent
// while the program was closed is in its conversation from the next start,
// before Sent is opened, and the row and the conversation's header count it;
// a click on the toolbar's scope pill tells what the actions now take; in
// Sent the row names whom the reply went to. One window serves the group.

#include <gtest/gtest.h>

#include <string>

#include "storage/db.h"
#include "storage/db/accounts.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace sent_replies_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr const char* kAccount = "ac";
constexpr const char* kSubject = "Boat trip";

std::string mail(const std::string& from, const std::string& to, const std::string& id, const std::string& refs,
                 const std::string& date, const std::string& body) {
    std::string out = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + (refs.empty() ? "" : "Re: ") + kSubject +
                      "\r\nMessage-ID: " + id + "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\n";
    if (!refs.empty()) out += "References: " + refs + "\r\nIn-Reply-To: " + refs.substr(refs.rfind('<')) + "\r\n";
    return out + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The conversation's header, the inbox row's size and participants, the scope pill.
constexpr const char* kCountsScript = R"(
  const region = document.querySelector('[data-view=reader] [aria-label^="Conversation, "]');
  const row = [...document.querySelectorAll('li[data-row-key]')].find((li) => li.innerText.includes(arguments[0]));
  const size = row && row.querySelector('[title$="in the conversation"]');
  const pill = [...document.querySelectorAll('[data-view=reader] button[aria-label^="Actions apply to"]')][0];
  return {
    region: region ? region.getAttribute('aria-label') : null,
    row: row ? row.innerText : null,
    size: size ? size.getAttribute('title') : null,
    pill: pill ? pill.getAttribute('aria-label') : null,
    pillText: pill ? pill.innerText.trim() : null,
    reader: document.querySelector('[data-view=reader]')?.innerText ?? null,
  };)";

constexpr const char* kChooseFolder = R"(
  const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === arguments[0]);
  if (!b) return false;
  b.click();
  return true;)";

struct SentRepliesTag {};

class SentRepliesWindowE2e : public corvane_test::WindowSuite<SentRepliesTag> {
protected:
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;

    static void SetUpTestSuite() {
        dovecot = &velta::test::PostfixPeer::shared().mailstore();
        me = dovecot->new_user("sentreplies");
        dovecot->save(me, "INBOX",
                      mail("Alice Hart <alice@example.test>", me.name, "<boat-1@test.local>", "",
                           "Mon, 2 Nov 2026 09:00:00 +0000", "Shall we take the boat on Saturday?"));
        dovecot->save(me, "INBOX",
                      mail("Bob Roy <bob@example.test>", me.name, "<boat-2@test.local>", "<boat-1@test.local>",
                           "Mon, 2 Nov 2026 10:00:00 +0000", "Yes, at nine."),
                      {"\\Seen"});
        dovecot->create_mailbox(me, "Sent");
        // A message of the person's own that no one answered: its row in Sent has no conversation to name.
        dovecot->save(me, "Sent",
                      corvane_test::plain_mail("Me <" + me.name + ">", "Dana Wells <dana@example.test>", "Lunch on Friday",
                                               "<lunch@test.local>", "Tue, 3 Nov 2026 12:00:00 +0000", "Noon?"),
                      {"\\Seen"});
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            seeded = corvane_test::store_window_password(kAccount, me.password);
            if (!seeded.empty()) return;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a = velta::test::PostfixPeer::shared().account_for(me, kAccount);
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
            });
        };
        start_window("sent_replies_window_e2e", {}, seed);
        settle_seeded(seeded);
    }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }

    static void shots(const std::string& name) {
        for (const auto size : corvane_test::kViewSizes) {
            ASSERT_TRUE(corvane_test::resize_view(*window, size));
            for (const bool dark : {false, true}) {
                corvane_test::set_dark_theme(*window, dark);
                window->screenshot(name + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                   (dark ? "dark" : "light") + ".png");
            }
        }
        corvane_test::set_dark_theme(*window, false);
        ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
    }
};

TEST_F(SentRepliesWindowE2e, AReplyInSentIsInItsConversationFromTheStartAndTheCountsAgree) {
    auto page = steps();
    ASSERT_TRUE(page.shown(kSubject)) << page.run("return document.body.innerText;").dump() << window->log();
    // The person's reply, filed in Sent while the program is closed (as a send
    // from another session leaves it); Sent is never opened in the window.
    std::string why;
    dovecot->save(me, "Sent",
                  mail("Me <" + me.name + ">", "Bob Roy <bob@example.test>, alice@example.test", "<boat-3@test.local>",
                       "<boat-1@test.local> <boat-2@test.local>", "Mon, 2 Nov 2026 11:00:00 +0000",
                       "I will bring the sandwiches."),
                  {"\\Seen"});
    ASSERT_TRUE(window->restart(why)) << why;
    ASSERT_TRUE(page.shown(kSubject)) << page.run("return document.body.innerText;").dump() << window->log();

    json counts;
    // The row counts the reply, and names the person among its people, without Sent being opened.
    EXPECT_TRUE(page.until([&] {
        counts = page.run(kCountsScript, json::array({kSubject}));
        return counts["size"] == "3 messages in the conversation" && counts["row"].is_string() &&
               counts["row"].get<std::string>().find(", me") != std::string::npos;
    })) << counts.dump() << window->log();

    ASSERT_TRUE(page.open_message(kSubject));
    EXPECT_TRUE(page.until([&] {
        counts = page.run(kCountsScript, json::array({kSubject}));
        return counts["region"] == "Conversation, 3 messages" &&
               counts["reader"].get<std::string>().find("I will bring the sandwiches.") != std::string::npos;
    })) << counts.dump();
    // The pill counts what the actions take, the conversation's messages in
    // this folder.
    EXPECT_EQ(counts["size"], "3 messages in the conversation") << counts.dump();
    EXPECT_EQ(counts["pill"], "Actions apply to : Whole conversation (2)") << counts.dump();
    EXPECT_EQ(counts["pillText"], "Whole conversation (2)") << counts.dump();
    shots("conversation");

    // A click changes nothing in the reader: a notice says what it did.
    ASSERT_TRUE(page.click("Actions apply to : Whole conversation (2)"));
    EXPECT_TRUE(page.until([&] {
        counts = page.run(kCountsScript, json::array({kSubject}));
        return counts["pillText"] == "This message only" &&
               page.run("return document.body.innerText.includes(arguments[0]);",
                        json::array({"Actions apply to : This message only"})) == true;
    })) << counts.dump() << page.run("return document.body.innerText;").dump();
    shots("conversation-one-message");
    ASSERT_TRUE(page.click("Actions apply to : This message only"));
}

TEST_F(SentRepliesWindowE2e, SentRowsNameTheirSenderAsEveryRowDoes) {
    auto page = steps();
    ASSERT_TRUE(page.act(kChooseFolder, json::array({"Sent"}))) << page.run("return document.body.innerText;").dump();
    json rows;
    EXPECT_TRUE(page.until([&] {
        rows = page.run(corvane_test::kRowTextsScript);
        return rows.dump().find("Lunch on Friday") != std::string::npos;
    })) << rows.dump() << window->log();
    std::string lunch;
    for (const auto& r : rows)
        if (r.get<std::string>().find("Lunch on Friday") != std::string::npos) lunch = r.get<std::string>();
    // The row reads the summary, which holds no recipients: its sender, the person.
    EXPECT_EQ(lunch.find("To:"), std::string::npos) << rows.dump();
    EXPECT_NE(lunch.find("Me"), std::string::npos) << rows.dump();
    // The answered one is a conversation: its people, the person among them.
    EXPECT_NE(rows.dump().find(", me"), std::string::npos) << rows.dump();
    shots("sent");
}

}  // namespace
}  // namespace sent_replies_window_e2e
