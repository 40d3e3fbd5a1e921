// Conversations of one Dovecot user through the page's invoke, as the
// conversation view calls them: folder pages carry the conversation id and
// size, heads, a conversation whole and by pages, the unread extras and the
// audit; a profile threaded with the earlier id form gets the new ids once
// opened and fetched; an attachment opened and a message re-verified leave
// the server copy unread. One window serves the group.

#include <gtest/gtest.h>

#include <regex>

#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_writes.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/window_database.h"
#include "support/window_suite.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace conversations_window_e2e {
namespace {

// Turns a few Mail constants into wire text, saves them to the mailstore, and uses the same
// constants as expected values for what the window answers. The suite setup also writes an account
// and two cached rows of the Earlier folder through the seed callback handed to start_window.
// Tests then go through the fixture's invoke, with threaded_page waiting until a folder's rows
// carry thread ids before conversations are compared. User, mailboxes and window are shared by the
// three tests, so a change to the saved mails or their flags shifts the counts worked out in them.
auto* const kBus = corvane_test::window_bus();

constexpr const char* kAccount = "ac";

struct Mail {
    std::string from;
    std::string subject;
    std::string id;
    std::string references;  // also the In-Reply-To's source: its last id
    std::string date;
};

// The header block is left open after MIME-Version. A caller's body therefore has to begin with
// its own Content-Type header and supply the blank line that ends the headers, as report_body
// does; an empty body gets a short text part made from the subject.
std::string raw(const std::string& to, const Mail& m, const std::string& body = {}) {
    std::string out = "From: " + m.from + "\r\nTo: " + to + "\r\nSubject: " + m.subject + "\r\nMessage-ID: " + m.id +
                      "\r\nDate: " + m.date + "\r\nMIME-Version: 1.0\r\n";
    if (!m.references.empty()) {
        out += "References: " + m.references + "\r\nIn-Reply-To: " +
               m.references.substr(m.references.rfind(' ') == std::string::npos ? 0 : m.references.rfind(' ') + 1) +
               "\r\n";
    }
    if (!body.empty()) return out + body;
    return out + "Content-Type: text/plain; charset=utf-8\r\n\r\nAbout " + m.subject + ".\r\n";
}

const Mail kTrip{"Ann Example <ann@example.test>", "Trip to the coast", "<trip@test.local>", "",
                 "Sun, 1 Nov 2026 09:00:00 +0000"};
const Mail kTripReply{"Bo <bo@example.test>", "Re: Trip to the coast", "<trip-2@test.local>", "<trip@test.local>",
                      "Mon, 2 Nov 2026 09:00:00 +0000"};
// The sender's address is in capitals here and in small letters in kTrip, so the two count as one
// participant only if addresses are compared without regard to case. The references name both
// earlier mails, which ties all three into one conversation.
const Mail kTripLast{"Ann Example <ANN@example.test>", "Re: Trip to the coast", "<trip-3@test.local>",
                     "<trip@test.local> <trip-2@test.local>", "Tue, 3 Nov 2026 09:00:00 +0000"};
// No references and a subject of its own: this mail has to end up in a conversation of one, apart
// from the trip.
const Mail kLunch{"Cy <cy@example.test>", "Lunch", "<lunch@test.local>", "", "Wed, 4 Nov 2026 09:00:00 +0000"};
const Mail kReport{"Dee <dee@example.test>", "Tide report", "<report@test.local>", "",
                   "Thu, 5 Nov 2026 09:00:00 +0000"};
const Mail kOldPlan{"Eve <eve@example.test>", "Old plan", "<old-plan@test.local>", "",
                    "Sun, 1 Nov 2026 10:00:00 +0000"};
const Mail kOldPlanReply{"Fay <fay@example.test>", "Re: Old plan", "<old-plan-2@test.local>", "<old-plan@test.local>",
                         "Mon, 2 Nov 2026 10:00:00 +0000"};

// "tide tables" in base64.
constexpr const char* kNotesBase64 = "dGlkZSB0YWJsZXM=";

// Starts with a header line because raw appends it to an open header block. Both parts are
// text/plain, so the second is told from the message text by its name and its attachment
// disposition, not by its type.
std::string report_body() {
    return std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nThe tables are attached.\r\n"
                       "--b\r\nContent-Type: text/plain; name=notes.txt\r\n"
                       "Content-Disposition: attachment; filename=notes.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n") +
           kNotesBase64 + "\r\n--b--\r\n";
}

// A Message-ID without its angle brackets: rows of the conversation lists
// come back either way.
std::string bare(const json& id) {
    std::string s = id.is_string() ? id.get<std::string>() : std::string();
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
    return s;
}

bool is_new_thread_id(const json& v) {
    static const std::regex form("^[0-9a-f]{16}$");
    return v.is_string() && std::regex_match(v.get<std::string>(), form);
}

// An empty type that makes this WindowSuite instantiation distinct, so its static members are not
// those of a suite built on another tag.
struct ConversationsTag {};

class ConversationsWindowE2e : public corvane_test::WindowSuite<ConversationsTag> {
protected:
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;

    static void SetUpTestSuite() {
        dovecot = &velta::test::PostfixPeer::shared().mailstore();
        me = dovecot->new_user("threads");
        dovecot->save(me, "INBOX", raw(me.name, kTrip));
        dovecot->save(me, "INBOX", raw(me.name, kTripReply));
        // The one mail saved as read. INBOX thus holds four unread of five, which the checks on
        // seen and on the unread extras count on.
        dovecot->save(me, "INBOX", raw(me.name, kTripLast), {"\\Seen"});
        dovecot->save(me, "INBOX", raw(me.name, kLunch));
        dovecot->save(me, "INBOX", raw(me.name, kReport, report_body()));
        dovecot->create_mailbox(me, "Projects");
        // The same Message-ID as the reply in INBOX, so the conversation has four stored copies
        // but three messages.
        dovecot->save(me, "Projects", raw(me.name, kTripReply));
        dovecot->create_mailbox(me, "Earlier");
        dovecot->save(me, "Earlier", raw(me.name, kOldPlan));
        dovecot->save(me, "Earlier", raw(me.name, kOldPlanReply));

        // The profile as an earlier version left it: the account, and its
        // "Earlier" folder threaded with ids that are the conversation key.
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            seeded = corvane_test::store_window_password(kAccount, me.password);
            // Without a stored password no database rows are written, and the error text already
            // in hand is kept.
            if (!seeded.empty()) return;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a;
                a.id = kAccount;
                a.email = me.name;
                a.imap_host = "localhost";
                a.imap_port = dovecot->imaps_port();
                a.imap_security = velta::Security::Ssl;
                a.smtp_host = "localhost";
                a.smtp_port = 9;
                a.allow_invalid_certs = true;
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
                // The cached rows take the server's own uids, so that they stand for the messages
                // saved above. Pairing is by position: the first uid goes with kOldPlan and the
                // second with its reply, which needs search_uids to list them in the order they
                // were saved.
                const auto uids = dovecot->search_uids(me, "Earlier");
                const Mail* mails[] = {&kOldPlan, &kOldPlanReply};
                for (std::size_t i = 0; i < uids.size() && i < 2; ++i) {
                    velta::EmailDetail d;
                    d.uid = uids[i];
                    d.folder = "Earlier";
                    d.message_id = mails[i]->id;
                    d.subject = mails[i]->subject;
                    d.from = velta::EmailAddress{std::nullopt, "eve@example.test"};
                    d.body_text = "About it.";
                    if (auto r = velta::storage::db_upsert_cached_email(db, kAccount, "Earlier", d); !r.ok())
                        seeded = r.error().text();
                }
                // Has to come after the upserts, since the UPDATE reaches just the rows already
                // there. The id it writes is the Message-ID of kOldPlan without its brackets,
                // given to both rows.
                auto old_form = db.with_connection([](velta::storage::Connection& c) {
                    return c.execute_batch(
                        "UPDATE emails_cache SET thread_id = 'old-plan@test.local' WHERE folder = 'Earlier';"
                        "DELETE FROM thread_id_form;");
                });
                if (!old_form.ok()) seeded = old_form.error().text();
            });
        };
        start_window("conversations_window_e2e", {}, seed);
        settle_seeded(seeded);
    }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    // args is a copy, so adding the account id leaves the caller's object as it was. Tests pass
    // only what is particular to the command.
    static json invoke(const std::string& cmd, json args) {
        args["accountId"] = kAccount;
        return window->invoke(cmd, args);
    }
    // The result points into summaries, so that value must outlive it and stay unchanged. Ids are
    // compared as they are, brackets included; a row without one reads as empty and is passed
    // over.
    static const json* by_id(const json& summaries, const std::string& message_id) {
        for (const auto& s : summaries)
            if (s.value("messageId", "") == message_id) return &s;
        return nullptr;
    }
    // Fetches the folder's first page until every listed message carries a
    // conversation id (the threading pass runs after the rows are cached).
    static json threaded_page(const std::string& folder, std::size_t expected) {
        json last;
        // When the wait runs out, the last answer is returned all the same, so callers have to
        // check ok and the ids. The count must match exactly: a folder with one message more than
        // expected never satisfies the loop.
        steps().until([&] {
            last = invoke("fetch_emails", {{"folder", folder}, {"page", 0}});
            if (last["ok"] != true || last["value"].size() != expected) return false;
            for (const auto& s : last["value"])
                if (!is_new_thread_id(s["threadId"])) return false;
            return true;
        });
        return last;
    }
};

TEST_F(ConversationsWindowE2e, FolderPagesAndConversationCommandsAgree) {
    json inbox = threaded_page("INBOX", 5);
    ASSERT_EQ(inbox["ok"], true) << inbox.dump() << window->log();
    json projects = threaded_page("Projects", 1);
    ASSERT_EQ(projects["ok"], true) << projects.dump();

    const json* trip = by_id(inbox["value"], kTrip.id);
    const json* reply = by_id(inbox["value"], kTripReply.id);
    const json* last = by_id(inbox["value"], kTripLast.id);
    const json* lunch = by_id(inbox["value"], kLunch.id);
    // by_id gives null for a mail that is not listed, and the lines below dereference all four
    // pointers.
    ASSERT_TRUE(trip && reply && last && lunch) << inbox.dump();
    const std::string trip_id = (*trip)["threadId"];
    const std::string lunch_id = (*lunch)["threadId"];
    ASSERT_TRUE(is_new_thread_id(trip_id)) << inbox.dump();
    EXPECT_EQ((*reply)["threadId"], trip_id);
    EXPECT_EQ((*last)["threadId"], trip_id);
    EXPECT_EQ(projects["value"][0]["threadId"], trip_id) << "the copy in another folder is the same conversation";
    EXPECT_NE(lunch_id, trip_id);
    EXPECT_EQ((*trip)["threadSize"], 3) << "the copy in Projects counts once";
    // A conversation of one may leave threadSize out or give it as 1; any other value fails.
    EXPECT_FALSE(lunch->contains("threadSize") && (*lunch)["threadSize"] != 1) << lunch->dump();

    // Heads: distinct senders by address in any letter case, the newest message.
    json heads = invoke("thread_heads", {{"threadIds", {trip_id, lunch_id, "0123456789abcdef"}}});
    ASSERT_EQ(heads["ok"], true) << heads.dump();
    ASSERT_TRUE(heads["value"].contains(trip_id)) << heads.dump();
    // This id has the right form but belongs to no conversation, so it must be left out of the
    // answer rather than come back as an empty head.
    EXPECT_FALSE(heads["value"].contains("0123456789abcdef"));
    const json& head = heads["value"][trip_id];
    // Three messages from Ann, Bo and ANN make two participants, Ann first.
    ASSERT_EQ(head["participants"].size(), 2u) << head.dump();
    EXPECT_EQ(head["participants"][0]["addr"], "ann@example.test");
    EXPECT_EQ(head["participants"][1]["name"], "Bo");
    EXPECT_EQ(bare(head["latest"]["messageId"]), bare(kTripLast.id));
    EXPECT_EQ(head["latest"]["threadId"], trip_id);
    EXPECT_EQ(heads["value"][lunch_id]["latest"]["subject"], "Lunch");

    // The whole conversation, oldest first, the reply's two copies merged.
    json messages = invoke("thread_messages", {{"threadId", trip_id}});
    ASSERT_EQ(messages["ok"], true) << messages.dump();
    ASSERT_EQ(messages["value"].size(), 3u) << messages.dump();
    EXPECT_EQ(bare(messages["value"][0]["messageId"]), bare(kTrip.id));
    EXPECT_EQ(bare(messages["value"][1]["messageId"]), bare(kTripReply.id));
    EXPECT_EQ(bare(messages["value"][2]["messageId"]), bare(kTripLast.id));
    // One copy lies in INBOX and one in Projects. The first of them is used further down as the
    // cursor for the older page.
    EXPECT_EQ(messages["value"][1]["copies"].size(), 2u) << messages["value"][1].dump();
    EXPECT_EQ(messages["value"][2]["seen"], true);
    EXPECT_EQ(messages["value"][0]["seen"], false);
    EXPECT_FALSE(messages["value"][0].contains("threadSize"));

    // By pages: the newest two with one before them, then the one before a copy.
    json newest = invoke("thread_page", {{"threadId", trip_id}, {"limit", 2}});
    ASSERT_EQ(newest["ok"], true) << newest.dump();
    ASSERT_EQ(newest["value"]["messages"].size(), 2u) << newest.dump();
    EXPECT_EQ(bare(newest["value"]["messages"][0]["messageId"]), bare(kTripReply.id));
    // Three messages less the two on this page leave one earlier.
    EXPECT_EQ(newest["value"]["earlier"], 1);
    const json before = messages["value"][1]["copies"][0];
    json older = invoke("thread_page", {{"threadId", trip_id}, {"before", before}, {"limit", 10}});
    ASSERT_EQ(older["ok"], true) << older.dump();
    // The cursor is a copy of the reply, and the page stops short of that message: only kTrip is
    // older, so one comes back although the limit is 10.
    ASSERT_EQ(older["value"]["messages"].size(), 1u) << older.dump();
    EXPECT_EQ(bare(older["value"]["messages"][0]["messageId"]), bare(kTrip.id));
    EXPECT_EQ(older["value"]["earlier"], 0);

    // INBOX: four unread in three unread conversations; Projects: one in one.
    json extras = invoke("unread_thread_extras", json::object());
    ASSERT_EQ(extras["ok"], true) << extras.dump();
    EXPECT_EQ(extras["value"].value("INBOX", 0), 1) << extras.dump();
    // One unread less one unread conversation is zero, and a folder with nothing extra has no
    // entry at all.
    EXPECT_FALSE(extras["value"].contains("Projects")) << extras.dump();

    json audit = invoke("conversation_audit", json::object());
    ASSERT_EQ(audit["ok"], true) << audit.dump();
    const json& report = audit["value"]["report"];
    // Five copies in INBOX and one in Projects make 6. These are lower bounds because the two rows
    // of Earlier may be counted too, giving 8 copies and 7 messages; the difference stays 1 either
    // way, so that check can be exact.
    EXPECT_GE(report["copies"].get<std::uint64_t>(), 6u) << report.dump();
    EXPECT_EQ(report["copies"].get<std::uint64_t>() - report["messages"].get<std::uint64_t>(), 1u)
        << "one message has a second copy: " << report.dump();
    EXPECT_GE(report["conversations"].get<std::uint64_t>(), 3u) << report.dump();
    EXPECT_TRUE(audit["value"]["forwardBodies"].is_array());
}

TEST_F(ConversationsWindowE2e, AFolderThreadedWithTheEarlierIdsGetsTheNewOnes) {
    json earlier = threaded_page("Earlier", 2);
    ASSERT_EQ(earlier["ok"], true) << earlier.dump() << window->log();
    ASSERT_EQ(earlier["value"].size(), 2u) << earlier.dump();
    const json& first = earlier["value"][0];
    EXPECT_TRUE(is_new_thread_id(first["threadId"])) << earlier.dump();
    EXPECT_EQ(earlier["value"][1]["threadId"], first["threadId"]);
    EXPECT_EQ(first["threadSize"], 2);
    json messages = invoke("thread_messages", {{"threadId", first["threadId"]}});
    ASSERT_EQ(messages["ok"], true) << messages.dump();
    EXPECT_EQ(messages["value"].size(), 2u) << messages.dump();
    // Asking by the earlier id has to succeed with an empty list, not fail: an id that no row
    // carries is an ordinary question.
    json old = invoke("thread_messages", {{"threadId", "old-plan@test.local"}});
    ASSERT_EQ(old["ok"], true) << old.dump();
    EXPECT_TRUE(old["value"].empty()) << "no row keeps the earlier id: " << old.dump();
}

TEST_F(ConversationsWindowE2e, AnAttachmentOpenedAndAReverifiedMessageStayUnread) {
    const auto uids = dovecot->search_uids(me, "INBOX", "header message-id report@test.local");
    ASSERT_EQ(uids.size(), 1u);
    const std::uint32_t uid = uids[0];
    json by_index = invoke("fetch_attachment", {{"folder", "INBOX"}, {"uid", uid}, {"index", 0}, {"name", nullptr}});
    ASSERT_EQ(by_index["ok"], true) << by_index.dump() << window->log();
    EXPECT_EQ(by_index["value"], kNotesBase64);
    // The mail has a single attachment, so index 7 matches nothing and the name alone can have
    // found it.
    json by_name = invoke("fetch_attachment", {{"folder", "INBOX"}, {"uid", uid}, {"index", 7}, {"name", "notes.txt"}});
    ASSERT_EQ(by_name["ok"], true) << by_name.dump();
    EXPECT_EQ(by_name["value"], kNotesBase64);
    // With neither a valid index nor a name the call must fail, not fall back to the attachment
    // that exists.
    json missing = invoke("fetch_attachment", {{"folder", "INBOX"}, {"uid", uid}, {"index", 3}, {"name", nullptr}});
    EXPECT_EQ(missing["ok"], false) << missing.dump();

    json reverified = invoke("reverify_email", {{"folder", "INBOX"}, {"uid", uid}});
    ASSERT_EQ(reverified["ok"], true) << reverified.dump();
    EXPECT_EQ(reverified["value"]["seen"], false) << "the cache's read state is kept";
    // Read from the mailstore itself, after the attachment calls and the re-verification, so a
    // \Seen set by one of them would show here even if the cached state still said unread.
    EXPECT_EQ(dovecot->flags_of(me, "INBOX", uid).find("\\Seen"), std::string::npos)
        << dovecot->flags_of(me, "INBOX", uid);
}

}  // namespace
}  // namespace conversations_window_e2e
