// Reply drafts and the unread state of automatic mails.
#include <gtest/gtest.h>

#include "storage/db/drafts.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Drafts = FeatureTables;

// Only the fields that the tests vary or compare are filled; the rest keep their defaults. Two
// calls with the same arguments give equal drafts, which the whole-struct comparisons below rely
// on.
ReplyDraft draft(std::string key, std::int64_t at, std::string message_id = "<d@x>") {
    ReplyDraft d;
    d.key = std::move(key);
    d.message_id = std::move(message_id);
    d.to = {"b@x"};
    d.subject = "Re: s";
    d.body = "text";
    d.updated_at = at;
    return d;
}

TEST_F(Drafts, SaveReadListTake) {
    ASSERT_TRUE(db_save_reply_draft(*db, "a1", draft("k1", 10)).ok());
    // The second save under a1 and k1 replaces the first, so a1 ends with two rows from three
    // saves. The a2 row shares the key k1 but is separate, because a draft is identified by
    // account and key together.
    ASSERT_TRUE(db_save_reply_draft(*db, "a1", draft("k1", 20, "<d2@x>")).ok());
    ASSERT_TRUE(db_save_reply_draft(*db, "a1", draft("k2", 15)).ok());
    ASSERT_TRUE(db_save_reply_draft(*db, "a2", draft("k1", 99)).ok());
    EXPECT_EQ(count("SELECT count(*) FROM reply_drafts WHERE account_id = 'a1'"), 2);
    // The stored text is compared byte for byte, so the field order matters. An unset inReplyTo is
    // written as null, empty lists are written as [], and the unset protection fields are left
    // out.
    EXPECT_EQ(text("SELECT data FROM reply_drafts WHERE account_id = 'a1' AND key = 'k2'"),
              R"({"key":"k2","messageId":"<d@x>","to":["b@x"],"cc":[],"subject":"Re: s","inReplyTo":null,)"
              R"("references":[],"body":"text","updatedAt":15})");
    // The first star opens the result and the second the optional draft. A missing key is a
    // successful read holding nullopt, not an error.
    EXPECT_EQ(**db_get_reply_draft(*db, "a1", "k1"), draft("k1", 20, "<d2@x>"));
    EXPECT_EQ(*db_get_reply_draft(*db, "a1", "nope"), std::nullopt);

    // Unreadable text is left out of the list; the others are newest first.
    sql("INSERT INTO reply_drafts VALUES ('a1', 'bad', 'not json', 30)");
    auto list = *db_list_reply_drafts(*db, "a1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, "k1");
    EXPECT_EQ(list[1].key, "k2");
    // Text that is not JSON reads as no draft, unlike the blob in the next test, which makes the
    // read fail.
    EXPECT_EQ(*db_get_reply_draft(*db, "a1", "bad"), std::nullopt);

    // Taking a draft returns its Message-ID and deletes the row, so the second take finds nothing.
    EXPECT_EQ(*db_take_reply_draft(*db, "a1", "k1"), "<d2@x>");
    EXPECT_EQ(*db_take_reply_draft(*db, "a1", "k1"), std::nullopt);
    // The unreadable row has no Message-ID to return, yet the take still removes it, as the count
    // of 0 shows.
    EXPECT_EQ(*db_take_reply_draft(*db, "a1", "bad"), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM reply_drafts WHERE key = 'bad'"), 0);
    // The other account's draft under the same key is untouched.
    EXPECT_EQ((*db_get_reply_draft(*db, "a2", "k1"))->updated_at, 99);
}

TEST_F(Drafts, LocalSaveKeepsProtectionAndFailsOnAReadError) {
    struct Case {
        const char* name;
        bool stored_local;
        std::optional<Scheme> stored_scheme;
        std::optional<Scheme> new_scheme;
        bool want_local;
        std::optional<Scheme> want_scheme;
    };
    // Each row gives what is stored, the scheme of the new draft, and the expected merge. A stored
    // scheme is carried over only if the stored draft was local, and a scheme on the new draft
    // both wins and makes the result local.
    const Case cases[] = {
        {"plain over nothing", false, std::nullopt, std::nullopt, false, std::nullopt},
        {"local keeps scheme", true, Scheme::Smime, std::nullopt, true, Scheme::Smime},
        {"new scheme wins", true, Scheme::Smime, Scheme::Openpgp, true, Scheme::Openpgp},
        {"encrypted is local", false, std::nullopt, Scheme::Openpgp, true, Scheme::Openpgp},
        {"stored not local carries nothing", false, Scheme::Smime, std::nullopt, false, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sql("DELETE FROM reply_drafts");
        ReplyDraft stored = draft("k", 1);
        stored.local_only = k.stored_local;
        stored.encrypted = k.stored_scheme;
        // The stored draft is written by the plain save, which does no merging, so a case can hold
        // a scheme without the local flag.
        ASSERT_TRUE(db_save_reply_draft(*db, "a1", stored).ok());
        ReplyDraft next = draft("k", 2);
        next.encrypted = k.new_scheme;
        auto written = save_reply_draft_local(*db, "a1", next);
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(written->local_only, k.want_local);
        EXPECT_EQ(written->encrypted, k.want_scheme);
        // The returned draft must be exactly what was stored, including the protection merged into
        // it.
        EXPECT_EQ(**db_get_reply_draft(*db, "a1", "k"), *written);
    }

    // A stored row that cannot be read is a failure, never "no draft": the
    // encrypted draft would otherwise lose its protection.
    sql("DELETE FROM reply_drafts; INSERT INTO reply_drafts VALUES ('a1', 'k', x'00ff', 5)");
    EXPECT_FALSE(db_get_reply_draft(*db, "a1", "k").ok());
    auto r = save_reply_draft_local(*db, "a1", draft("k", 6));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    // The stored time is still 5, not the 6 of the refused draft, so the failed save did not
    // overwrite the row.
    EXPECT_EQ(count("SELECT updated_at FROM reply_drafts WHERE key = 'k'"), 5);
}

TEST_F(Drafts, HiddenUnseenAndCounts) {
    put_mail(*db, mail([](CachedMail& m) { m.uid = 1; m.kind = "receipt"; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 2; m.kind = "dsn"; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 3; m.kind = "dsn"; m.seen = true; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 4; }));  // ordinary
    // 4294967296 is one more than a 32-bit uid can hold, and the -1 below is under its range. Both
    // rows are unseen and automatic.
    put_mail(*db, mail([](CachedMail& m) { m.uid = 4294967296; m.kind = "dsn"; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = -1; m.kind = "dsn"; }));
    put_mail(*db, mail([](CachedMail& m) { m.folder = "Arch"; m.uid = 7; m.kind = "reaction"; }));
    put_mail(*db, mail([](CachedMail& m) { m.account = "a2"; m.uid = 9; m.kind = "dsn"; }));

    auto hidden = *db_list_hidden_unseen(*db, "a1");
    // The size is checked before hidden is indexed, because operator[] on a map would add a
    // missing folder.
    ASSERT_EQ(hidden.size(), 2u);
    std::vector<std::uint32_t> inbox;
    for (auto p : hidden["INBOX"]) {
        EXPECT_FALSE(p.seen);
        inbox.push_back(p.uid);
    }
    std::sort(inbox.begin(), inbox.end());
    // Uid 3 is seen, uid 4 has no kind, and the two uids outside 32 bits are left out, so 1 and 2
    // remain.
    EXPECT_EQ(inbox, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(hidden["Arch"], (std::vector<UidSeen>{{7, false}}));

    auto counts = *db_unread_automatic_counts(*db, "a1");
    // The counts do include the two out-of-range uids: 1, 2, 4294967296 and -1 make 4 for INBOX,
    // although the list above holds only two of them.
    EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"INBOX", 4}, {"Arch", 1}}));

    ASSERT_TRUE(db_set_seen_many(*db, "a1", "INBOX", {}).ok());
    // Uid 555 has no row, and that is not an error; the other pairs are still applied.
    ASSERT_TRUE(db_set_seen_many(*db, "a1", "INBOX", {{1, true}, {555, true}, {3, false}}).ok());
    EXPECT_EQ(count("SELECT seen FROM emails_cache WHERE id = 'a1:INBOX:1'"), 1);
    EXPECT_EQ(count("SELECT seen FROM emails_cache WHERE id = 'a1:INBOX:3'"), 0);

    // All or nothing: a failing pair undoes the pairs before it.
    sql("CREATE TRIGGER refuse BEFORE UPDATE OF seen ON emails_cache WHEN new.uid = 2 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(db_set_seen_many(*db, "a1", "INBOX", {{3, true}, {2, true}}).ok());
    // The update of uid 3 ran before uid 2 was refused. RAISE(ABORT) undoes only its own
    // statement, so the 0 here shows that the whole call is rolled back.
    EXPECT_EQ(count("SELECT seen FROM emails_cache WHERE id = 'a1:INBOX:3'"), 0);
}

}  // namespace
}  // namespace velta::storage
