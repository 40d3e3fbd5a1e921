// The conversation commands as the page calls them, over a cache threaded
// by the real pass: heads, pages, whole conversations, the unread extras
// and the audit, with the page's argument shapes.
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "commands/conversation_commands.h"
#include "core/memory_credential_store.h"
#include "json/convert.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/threads.h"

namespace velta::commands {
namespace {

using namespace testing;

// Gives each test an account with an Inbox and a Trash folder, fills the mail cache row by row and
// threads it. The commands are then called by name with JSON text, and their JSON answers are
// parsed back. Rows must be put before thread() runs, and thread() must run before thread_of() or
// any command that depends on conversation ids.
struct Conversations : ::testing::Test {
    AccountFixture fx{std::make_shared<MemoryCredentialStore>()};
    // This refers to the database held by fx, so fx must stay declared above it; members are built
    // in the order of declaration.
    storage::Db& db = *fx.db();

    void SetUp() override {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.created_at = 1;
        ASSERT_TRUE(storage::db_upsert_account(db, a).ok());
        ASSERT_TRUE(storage::db_set_cached_folders(db, "acc", {{"INBOX", "Inbox", 0, 0, FolderRole::Inbox, true},
                                                               {"Trash", "Trash", 0, 0, FolderRole::Trash, true}})
                        .ok());
    }
    // Without reply_to the mail starts a conversation of its own. The ASSERT leaves only this
    // helper when it fails, so the calling test records the failure and carries on.
    void put(const std::string& folder, std::uint32_t uid, const std::string& mid, std::int64_t at,
             std::optional<std::string> reply_to = std::nullopt, bool seen = true, std::string from = "ann@test") {
        EmailSummary s;
        s.uid = uid;
        s.folder = folder;
        s.message_id = mid;
        s.in_reply_to = std::move(reply_to);
        s.subject = "plan";
        s.from_addr = std::move(from);
        s.received_at = at;
        s.seen = seen;
        ASSERT_TRUE(storage::db_upsert_email_summary(db, "acc", folder, s).ok());
    }
    // Reads the stored column directly, so the id is known without using the commands under test.
    // EXPECT is used because ASSERT cannot return from a function with a result; a failed read
    // gives an empty string.
    std::string thread_of(const std::string& folder, std::uint32_t uid) {
        auto v = db.with_connection([&](storage::Connection& c) {
            return c.query_row("SELECT thread_id FROM emails_cache WHERE folder = ?1 AND uid = ?2",
                               {folder, static_cast<std::int64_t>(uid)}, [](const storage::Row& r) { return r.text(0); });
        });
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : "";
    }
    // Assigns conversation ids to the cached rows, so mail put after this call needs another pass.
    void thread() { ASSERT_TRUE(storage::db_assign_threads_incremental(db, "acc").ok()); }
};

TEST_F(Conversations, HeadsPagesAndMessagesThroughTheDispatcher) {
    // A conversation of 120 messages, each replying to the one before; a copy of the first in Trash.
    for (std::uint32_t i = 1; i <= 120; ++i)
        put("INBOX", i, "<m" + std::to_string(i) + "@test>", 1000 + i,
            i > 1 ? std::optional("<m" + std::to_string(i - 1) + "@test>") : std::nullopt, true,
            i % 2 ? "ann@test" : "Bob@Test");
    // Same Message-ID and time as INBOX 1, so this is a second copy of that message and must join
    // its conversation without adding to the count.
    put("Trash", 7, "<m1@test>", 1001);
    put("Trash", 8, "<alone@test>", 5000);  // lies only in the trash
    thread();
    const std::string t = thread_of("INBOX", 1);
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(thread_of("Trash", 7), t);
    const std::string alone = thread_of("Trash", 8);

    auto page = fx.answer("thread_page", R"({"accountId":"acc","threadId":")" + t + R"(","before":null})");
    ASSERT_TRUE(page.ok) << page.json;
    auto parsed = json::from_text<storage::ThreadPage>(page.json);
    ASSERT_TRUE(parsed.ok()) << page.json;
    // With no limit given, a page holds 50 messages. The newest 50 of 120 are uids 71 to 120,
    // listed oldest first, which leaves 70 earlier ones.
    ASSERT_EQ(parsed->messages.size(), 50u);
    EXPECT_EQ(parsed->messages.front().summary.uid, 71u);
    EXPECT_EQ(parsed->earlier, 70u);

    // A limit of 0 still gives one message, leaving 119 earlier. Before uid 3 lie only messages 1
    // and 2. Trash uid 7 stands for message 1, so nothing precedes it. Uid 999 is not in the
    // conversation, and the answer is then the newest page, as if no position had been given.
    struct PageCase {
        std::string args;
        std::size_t count;
        std::uint64_t earlier;
    } pages[] = {
        {R"("limit":0)", 1, 119},
        {R"("limit":10000)", 120, 0},
        {R"("before":{"folder":"INBOX","uid":3},"limit":50)", 2, 0},
        {R"("before":{"folder":"Trash","uid":7},"limit":50)", 0, 0},  // a copy of the first message
        {R"("before":{"folder":"INBOX","uid":999})", 50, 70},
    };
    for (const auto& c : pages) {
        SCOPED_TRACE(c.args);
        auto r = fx.answer("thread_page", R"({"accountId":"acc","threadId":")" + t + R"(",)" + c.args + "}");
        ASSERT_TRUE(r.ok) << r.json;
        auto p = json::from_text<storage::ThreadPage>(r.json);
        ASSERT_TRUE(p.ok()) << r.json;
        EXPECT_EQ(p->messages.size(), c.count);
        EXPECT_EQ(p->earlier, c.earlier);
    }

    auto all = fx.answer("thread_messages", R"({"accountId":"acc","threadId":")" + t + R"("})");
    ASSERT_TRUE(all.ok);
    auto list = json::from_text<std::vector<ThreadMessage>>(all.json);
    ASSERT_TRUE(list.ok());
    // 121 rows were stored for this conversation, but the Trash copy is folded into its message,
    // which gives 120.
    ASSERT_EQ(list->size(), 120u);
    // The first entry is the oldest message, which lies in INBOX as uid 1 and in Trash as uid 7.
    EXPECT_EQ(list->front().copies.size(), 2u);
    // An unknown conversation is answered with an empty list, not an error.
    EXPECT_EQ(fx.answer("thread_messages", R"({"accountId":"acc","threadId":"0000000000000000"})").json, "[]");

    // 600 ids: only the first 500 are read; a conversation only in the trash has no head.
    std::string ids = "\"" + t + "\",\"" + alone + "\"";
    // The fillers match no conversation and only take up places, so the id added after them lies
    // beyond the 500 that are read.
    for (int i = 0; i < 598; ++i) ids += ",\"0000000000000000\"";
    ids += ",\"" + t + "\"";
    auto heads = fx.answer("thread_heads", R"({"accountId":"acc","threadIds":[)" + ids + "]}");
    ASSERT_TRUE(heads.ok) << heads.json;
    auto map = json::from_text<ThreadHeads>(heads.json);
    ASSERT_TRUE(map.ok()) << heads.json;
    // Ids without a head are left out of the map instead of getting an empty entry, so only t
    // remains.
    ASSERT_EQ(map->size(), 1u);
    const ThreadSummary& head = map->at(t);
    // Odd messages come from ann and even ones from Bob, so 120 messages reduce to two people. The
    // address is shown with the capitals it was stored with.
    ASSERT_EQ(head.participants.size(), 2u);
    EXPECT_EQ(head.participants[1].addr, "Bob@Test");
    EXPECT_EQ(head.latest.uid, 120u);
    EXPECT_EQ(head.latest.thread_id, t);

    // The list of ids is empty, yet an unknown account is still an error. The error is itself a
    // JSON string, hence the quote before the prefix.
    auto unknown = fx.answer("thread_heads", R"({"accountId":"nobody","threadIds":[]})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.json.rfind("\"database: ", 0), 0u) << unknown.json;
    // Limits of 0 and 10000 are answered above, but a negative one is refused with a message that
    // names the argument.
    auto bad = fx.answer("thread_page", R"({"accountId":"acc","threadId":"x","limit":-1})");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.json.find("limit"), std::string::npos) << bad.json;
}

TEST_F(Conversations, UnreadExtrasAndAudit) {
    // Three unread in one conversation and one alone: 2 extra in INBOX.
    put("INBOX", 1, "<a@test>", 100, std::nullopt, false);
    put("INBOX", 2, "<b@test>", 200, "<a@test>", false);
    // The replies chain a, b and c into one conversation, where three unread mails make 3 - 1 = 2
    // extras. The mail d stands alone and adds 1 - 1 = 0.
    put("INBOX", 3, "<c@test>", 300, "<b@test>", false);
    put("INBOX", 4, "<d@test>", 400, std::nullopt, false);
    put("Trash", 5, "<e@test>", 500, std::nullopt, false);
    thread();
    auto extras = fx.answer("unread_thread_extras", R"({"accountId":"acc"})");
    ASSERT_TRUE(extras.ok) << extras.json;
    // The text is compared exactly, so a folder with no extras must be absent, not listed with 0.
    EXPECT_EQ(extras.json, R"({"INBOX":2})");

    auto audit = fx.answer("conversation_audit", R"({"accountId":"acc"})");
    ASSERT_TRUE(audit.ok) << audit.json;
    auto report = json::from_text<ConversationAudit>(audit.json);
    ASSERT_TRUE(report.ok()) << audit.json;
    EXPECT_TRUE(report->forward_bodies.empty());
    // The stored ids of the pass agree with a fresh grouping.
    EXPECT_EQ(report->report.messages, 5u);
    EXPECT_EQ(report->report.unthreaded, 0u);
    EXPECT_EQ(report->report.stale, 0u);
}

}  // namespace
}  // namespace velta::commands
