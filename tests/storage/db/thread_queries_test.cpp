// Conversation listings, pages, copies of one message, the uncached unread
// messages and the per-folder unread counts.
#include <gtest/gtest.h>

#include "json/convert.h"
#include "storage/db/settings.h"
#include "storage/db/thread_name_lookup.h"
#include "storage/db/thread_queries.h"
#include "storage/db/threads.h"
#include "feature_fixture.h"
#include "../query_plans.h"

namespace velta::storage {
namespace {

using namespace testing;
using Conversations = FeatureTables;

const std::string kGmThread("\x01gm:77", 6);

CachedMail in_thread(std::string folder, std::int64_t uid, std::optional<std::string> mid, std::int64_t at,
                     std::string thread = kGmThread) {
    CachedMail m;
    m.folder = std::move(folder);
    m.uid = uid;
    m.message_id = std::move(mid);
    m.received_at = at;
    m.thread_id = std::move(thread);
    m.seen = true;
    return m;
}

std::vector<std::pair<std::string, std::uint32_t>> places(const ThreadMessage& m) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& c : m.copies) out.emplace_back(c.folder, c.uid);
    return out;
}

TEST(CopyKey, PreferenceOrder) {
    EXPECT_EQ(message_copy_key(" <m@x> ", "5", "a:I:1"), "m@x");
    EXPECT_EQ(message_copy_key("<>", "5", "a:I:1"), std::string("\x01gm:5", 5));
    EXPECT_EQ(message_copy_key(std::nullopt, std::nullopt, "a:I:1"), std::string("\0a:I:1", 6));
}

TEST_F(Conversations, MessagesFoldCopies) {
    // One message in INBOX (unseen, flagged in Archive), labels on the first copy only.
    auto a = in_thread("INBOX", 3, "<m1@x>", 100);
    a.seen = false;
    a.meta_json = R"({"tzOffset":120})";
    put_mail(*db, a);
    auto b = in_thread("Archive", 9, "m1@x", 100);
    b.flagged = true;
    put_mail(*db, b);
    sql("INSERT INTO email_labels VALUES ('a1:INBOX:3','zeta','user'), ('a1:INBOX:3','alpha','model'), "
        "('a1:INBOX:3','rule','rule'), ('a1:Archive:9','other','user')");
    // Two mails without Message-ID or Gmail id never fold; automatic mail other than autoreplies is left out.
    put_mail(*db, in_thread("INBOX", 4, std::nullopt, 200));
    put_mail(*db, in_thread("INBOX", 5, std::nullopt, 200));
    auto rcpt = in_thread("INBOX", 6, "r@x", 150);
    rcpt.kind = "receipt";
    put_mail(*db, rcpt);
    auto auto_reply = in_thread("INBOX", 7, "ar@x", 300);
    auto_reply.kind = "autoreply";
    auto_reply.from_addr = "Boss@Corp";
    put_mail(*db, auto_reply);
    sql("INSERT INTO category_senders (sender, category, updated_at) VALUES ('boss@corp', 'work', 0)");
    put_mail(*db, in_thread("INBOX", 8, "elsewhere@x", 100, "other"));
    put_mail(*db, mail([](CachedMail& m) { m.account = "a2"; m.uid = 1; m.thread_id = kGmThread; }));

    auto r = db_list_thread_messages(*db, "a1", kGmThread);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    const ThreadMessage& m = (*r)[0];
    // Order received_at, uid, folder: INBOX:3 precedes Archive:9.
    EXPECT_EQ(places(m), (std::vector<std::pair<std::string, std::uint32_t>>{{"INBOX", 3}, {"Archive", 9}}));
    EXPECT_EQ(m.summary.message_id, "<m1@x>");
    EXPECT_FALSE(m.summary.seen);
    EXPECT_TRUE(m.summary.flagged);
    EXPECT_EQ(m.summary.labels, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(m.copies[1].labels, std::vector<std::string>{"other"});
    EXPECT_EQ(m.summary.thread_id, kGmThread);
    EXPECT_EQ(m.summary.category, "primary");
    EXPECT_EQ(m.tz_offset, 120);
    EXPECT_EQ((*r)[1].summary.uid, 4u);
    EXPECT_EQ((*r)[2].summary.uid, 5u);
    EXPECT_EQ((*r)[3].summary.kind, "autoreply");
    EXPECT_EQ((*r)[3].summary.category, "work");

    // Conversation ids are length-counted: the 0x01 id is not confused with a truncated one.
    auto none = db_list_thread_messages(*db, "a1", std::string(1, '\x01'));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    // A time-zone offset beyond 32 bits fails the listing.
    sql("UPDATE emails_cache SET meta_json = '{\"tzOffset\":99999999999}' WHERE uid = 4");
    EXPECT_FALSE(db_list_thread_messages(*db, "a1", kGmThread).ok());
}

TEST_F(Conversations, Windows) {
    for (int i = 1; i <= 5; ++i) put_mail(*db, in_thread("INBOX", i, "m" + std::to_string(i) + "@x", 100 * i));
    struct Case {
        std::optional<Copy> before;
        std::uint32_t count;
        std::vector<std::uint32_t> uids;
        std::uint64_t earlier;
    } cases[] = {
        {std::nullopt, 2, {4, 5}, 3},
        {std::nullopt, 0, {5}, 4},
        {std::nullopt, 50, {1, 2, 3, 4, 5}, 0},
        {Copy{"INBOX", 4, {}}, 2, {2, 3}, 1},
        {Copy{"INBOX", 2, {}}, 5, {1}, 0},
        {Copy{"INBOX", 1, {}}, 5, {}, 0},
        {Copy{"Other", 4, {}}, 2, {4, 5}, 3},
    };
    for (const auto& c : cases) {
        auto page = db_list_thread_window(*db, "a1", kGmThread, c.before, c.count);
        ASSERT_TRUE(page.ok());
        std::vector<std::uint32_t> uids;
        for (const auto& m : page->messages) uids.push_back(m.summary.uid);
        EXPECT_EQ(uids, c.uids) << c.count;
        EXPECT_EQ(page->earlier, c.earlier) << c.count;
    }
    auto empty = db_list_thread_window(*db, "a1", "nothing", Copy{"INBOX", 1, {}}, 3);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->messages.empty());
    EXPECT_EQ(empty->earlier, 0u);
}

TEST_F(Conversations, MessageCopies) {
    auto put = [&](std::string folder, int uid, std::optional<std::string> mid, std::optional<std::string> gm,
                   std::optional<std::string> kind = std::nullopt) {
        CachedMail m = in_thread(std::move(folder), uid, std::move(mid), 1);
        m.gm_msgid = std::move(gm);
        m.kind = std::move(kind);
        put_mail(*db, m);
    };
    put("INBOX", 1, "<m@x>", "9");
    put("Archive", 2, "<m@x>", "9");
    put("Sent", 3, "<m@x>", std::nullopt);
    put("INBOX", 4, "<>", "5");
    put("Trash", 5, "<>", "5", "receipt");  // found by Gmail id whatever its kind
    put("INBOX", 6, "<k@x>", "6");
    put("Spam", 7, "<k@x>", "6", "dsn");  // not found through the Message-ID
    put("INBOX", 8, "<e@x>", "");
    put("Archive", 9, "<e@x>", "");

    using Places = std::vector<std::pair<std::string, std::uint32_t>>;
    struct Case {
        std::string folder;
        std::uint32_t uid;
        Places copies;
        bool shared;
    } cases[] = {
        {"INBOX", 1, {{"Archive", 2}, {"Sent", 3}}, false},  // one copy lacks the Gmail id
        {"INBOX", 4, {{"Trash", 5}}, true},
        {"INBOX", 6, {}, true},
        {"INBOX", 8, {{"Archive", 9}}, false},  // an empty Gmail id is no shared one
        {"INBOX", 99, {}, false},
    };
    for (const auto& c : cases) {
        auto r = db_find_message_copies(*db, "a1", c.folder, c.uid);
        ASSERT_TRUE(r.ok());
        Places got;
        for (const auto& cp : r->copies) {
            got.emplace_back(cp.folder, cp.uid);
            EXPECT_TRUE(cp.labels.empty());
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.copies) << c.uid;
        EXPECT_EQ(r->shared_gm_msgid, c.shared) << c.uid;
    }
    sql("UPDATE emails_cache SET message_id = NULL, gm_msgid = NULL WHERE uid = 1");
    auto lone = db_find_message_copies(*db, "a1", "INBOX", 1);
    ASSERT_TRUE(lone.ok());
    EXPECT_TRUE(lone->copies.empty());
}

TEST_F(Conversations, UncachedUnseenStore) {
    UncachedUnseen map;
    map["INBOX"] = {Uncached{10, false, "<n@x>", std::nullopt, {"p@x"}}, Uncached{11, true, std::nullopt, std::nullopt, {}}};
    map["Lists"] = {Uncached{3, false, std::nullopt, std::nullopt, {}}};
    ASSERT_TRUE(db_set_uncached_unseen(*db, "a1", map).ok());
    EXPECT_EQ(text("SELECT value FROM vltr_settings WHERE key = 'uncached_unseen:a1'"),
              R"({"INBOX":[{"uid":10,"hidden":false,"message_id":"<n@x>","in_reply_to":null,"references":["p@x"]},)"
              R"({"uid":11,"hidden":true,"message_id":null,"in_reply_to":null,"references":[]}],)"
              R"("Lists":[{"uid":3,"hidden":false,"message_id":null,"in_reply_to":null,"references":[]}]})");
    auto back = db_get_uncached_unseen(*db, "a1");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, map);

    // Entries cached since then drop out (whatever their kind), then empty folders.
    put_mail(*db, mail([](CachedMail& m) { m.uid = 10; m.kind = "receipt"; }));
    put_mail(*db, mail([](CachedMail& m) { m.folder = "Lists"; m.uid = 3; }));
    back = db_get_uncached_unseen(*db, "a1");
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->at("INBOX").size(), 1u);
    EXPECT_EQ(back->at("INBOX")[0].uid, 11u);
    auto hidden = db_count_hidden_uncached(*db, "a1");
    ASSERT_TRUE(hidden.ok());
    EXPECT_EQ(*hidden, (FolderCounts{{"INBOX", 1}}));

    ASSERT_TRUE(db_set_setting(*db, "uncached_unseen:a1", "not json").ok());
    back = db_get_uncached_unseen(*db, "a1");
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->empty());
    auto other = db_get_uncached_unseen(*db, "a2");
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other->empty());
}

TEST_F(Conversations, UnreadCounts) {
    auto unseen = [&](std::string folder, int uid, std::optional<std::string> mid, std::optional<std::string> thread,
                      std::optional<std::string> kind = std::nullopt) {
        CachedMail m;
        m.folder = std::move(folder);
        m.uid = uid;
        m.message_id = std::move(mid);
        m.thread_id = std::move(thread);
        m.kind = std::move(kind);
        put_mail(*db, m);
    };
    // INBOX: three unseen of T, one of U, an unthreaded one, a receipt of T (not counted).
    unseen("INBOX", 1, "t1@x", "t1@x");
    unseen("INBOX", 2, "t2@x", "t1@x");
    unseen("INBOX", 3, "t3@x", "t1@x");
    unseen("INBOX", 4, "u1@x", "u1@x");
    unseen("INBOX", 5, std::nullopt, std::nullopt);
    unseen("INBOX", 6, "r@x", "t1@x", "receipt");
    // Spam: ids that begin with 0x00 and differ after it stay apart.
    unseen("Spam", 1, std::nullopt, std::string("\0x", 2));
    unseen("Spam", 2, std::nullopt, std::string("\0x", 2));
    unseen("Spam", 3, std::nullopt, std::string("\0y", 2));
    // Lists: one unseen of V only.
    unseen("Lists", 1, "v1@x", "v1@x");
    // Index V's message so an uncached reply can find its conversation.
    with(*db, [&](Connection& c) {
        mail::ThreadRow r;
        r.id = "a1:Lists:1";
        r.message_id = "v1@x";
        ASSERT_TRUE(index_thread_names(c, "a1", r).ok());
    });

    auto counts = db_unread_conversation_counts(*db, "a1");
    ASSERT_TRUE(counts.ok()) << counts.error().text();
    EXPECT_EQ(*counts, (FolderCounts{{"INBOX", 2}, {"Spam", 1}}));

    // An uncached reply to V in Lists adds one there; hidden, it adds nothing.
    // Two uncached mails sharing a reference in Drafts meet through the key.
    UncachedUnseen map;
    map["Lists"] = {Uncached{50, false, "<v2@x>", "<v1@x>", {}}, Uncached{51, true, "<v3@x>", "<v1@x>", {}}};
    map["Drafts"] = {Uncached{1, false, "d1@x", std::nullopt, {"root@x"}},
                     Uncached{2, false, "d2@x", std::nullopt, {"root@x"}},
                     Uncached{3, false, std::nullopt, std::nullopt, {}}};
    ASSERT_TRUE(db_set_uncached_unseen(*db, "a1", map).ok());
    const auto ran = statements_run(*db, [&] { counts = db_unread_conversation_counts(*db, "a1"); });
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(*counts, (FolderCounts{{"Drafts", 1}, {"INBOX", 2}, {"Lists", 1}, {"Spam", 1}}));
    // Asked by the page at every start: the unseen mails come from their own
    // small index, never from every cached row.
    int unseen_reads = 0;
    for (const auto& q : ran) {
        if (q.find("emails_cache") == std::string::npos) continue;
        const std::string plan = query_plan(*db, q);
        if (q.find("seen = 0") != std::string::npos) {
            ++unseen_reads;
            EXPECT_NE(plan.find("COVERING INDEX idx_emails_unseen"), std::string::npos) << q << "\n" << plan;
        }
        EXPECT_FALSE(scans_a_table(plan)) << q << "\n" << plan;
    }
    EXPECT_EQ(unseen_reads, 1);
    // The same while a full threading pass has the key rows' lookup index dropped.
    sql(std::string(kDropThreadNameLookup));
    auto without_index = db_unread_conversation_counts(*db, "a1");
    ASSERT_TRUE(without_index.ok()) << without_index.error().text();
    EXPECT_EQ(*without_index, *counts);
    sql(std::string(kCreateThreadNameLookup));

    auto per_folder = db_count_unseen_by_folder(*db, "a1");
    ASSERT_TRUE(per_folder.ok());
    EXPECT_EQ(*per_folder, (FolderCounts{{"INBOX", 6}, {"Lists", 1}, {"Spam", 3}}));
}

}  // namespace
}  // namespace velta::storage
