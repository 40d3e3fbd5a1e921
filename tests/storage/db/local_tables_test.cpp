// POP3 identifiers and local messages, signatures, transfer identities.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "storage/db/pop3_local.h"
#include "storage/db/signatures.h"
#include "storage/db/vltr_identities.h"
#include "storage/storage_test_support.h"

namespace velta::storage {
namespace {

using namespace testing;

class LocalTables : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_or_die(dir.db());
        ASSERT_TRUE(db);
        add_account(*db, "a1");
        add_account(*db, "a2");
    }
    // Declared before db, so the fixture lets go of the store before the directory object is
    // destroyed.
    TempDir dir;
    std::shared_ptr<Db> db;
};

TEST_F(LocalTables, LocalUidsAreNeverGivenTwice) {
    // Each account and folder has its own numbering, which starts at 1.
    EXPECT_EQ(*db_next_local_uid(*db, "a1", "Sent"), 1u);
    EXPECT_EQ(*db_next_local_uid(*db, "a1", "Sent"), 2u);
    with(*db, [](Connection& c) {
        // Three tables can hold numbers already in use. For Local, the counter at 700 is above the
        // cached uid 500, so the next is 701. The POP3 number 900 does not matter there but raises
        // INBOX to 901.
        exec(c, "INSERT INTO emails_cache (id, account_id, folder, uid) VALUES ('m', 'a1', 'Local', 500);"
                "INSERT INTO local_uid_seq VALUES ('a1', 'Local', 700);"
                "INSERT INTO pop3_uidl VALUES ('a1', 'u900', 900, 1);");
    });
    EXPECT_EQ(*db_next_local_uid(*db, "a1", "Local"), 701u);
    // POP3 numbers count in INBOX only (exact case).
    EXPECT_EQ(*db_next_local_uid(*db, "a1", "INBOX"), 901u);
    EXPECT_EQ(*db_next_local_uid(*db, "a1", "inbox"), 1u);
    // Deleting the newest message does not free its number.
    ASSERT_TRUE(db_put_local_message(*db, "a1", "Drafts", *db_next_local_uid(*db, "a1", "Drafts"), Bytes{1}).ok());
    with(*db, [](Connection& c) { exec(c, "DELETE FROM local_messages;"); });
    // The counter is kept apart from the messages. If the number came from the rows that are left,
    // it would be 1 again and could point to a different message than before.
    EXPECT_EQ(*db_next_local_uid(*db, "a1", "Drafts"), 2u);
}

TEST_F(LocalTables, ExhaustedNumberingIsALocalizedMessage) {
    // 4294967295 is the largest 32-bit uid. One more would wrap to 0, so the call must fail
    // instead of returning a number.
    with(*db, [](Connection& c) { exec(c, "INSERT INTO local_uid_seq VALUES ('a1', 'INBOX', 4294967295);"); });
    struct Case { UiLanguage lang; const char* text; };
    for (Case k : {Case{UiLanguage::French, "numérotation locale épuisée"},
                   Case{UiLanguage::English, "local numbering exhausted"},
                   Case{UiLanguage::German, "lokale Nummerierung erschöpft"}}) {
        // The language is one setting for the whole process, so every pass sets it before the call
        // that fails.
        set_ui_language(k.lang);
        auto r = db_next_local_uid(*db, "a1", "INBOX");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), k.text);
    }
    // Leaves a fixed language for tests that run later in the same process.
    set_ui_language(UiLanguage::French);
}

TEST_F(LocalTables, RawMessagesAndUidls) {
    // No stored message is a successful read holding nullopt.
    EXPECT_EQ(*db_get_local_message(*db, "a1", "INBOX", 9), std::nullopt);
    ASSERT_TRUE(db_put_local_message(*db, "a1", "INBOX", 9, Bytes{'a', 0, 'b'}).ok());
    // Storing under the same uid replaces the earlier message.
    ASSERT_TRUE(db_put_local_message(*db, "a1", "INBOX", 9, Bytes{'c'}).ok());
    EXPECT_EQ(**db_get_local_message(*db, "a1", "INBOX", 9), (Bytes{'c'}));
    ASSERT_TRUE(db_put_local_message(*db, "a1", "INBOX", 10, Bytes{}).ok());
    // An empty message is present and has zero bytes, which is different from the nullopt of a
    // missing one.
    EXPECT_EQ(**db_get_local_message(*db, "a1", "INBOX", 10), Bytes{});

    ASSERT_TRUE(db_save_pop3_uidl(*db, "a1", "x", 1, 10).ok());
    // Saving a known identifier again replaces its uid and time, so the map holds 2 and 20 for x.
    // The same identifier under a2 is a row of its own.
    ASSERT_TRUE(db_save_pop3_uidl(*db, "a1", "x", 2, 20).ok());
    ASSERT_TRUE(db_save_pop3_uidl(*db, "a1", "y", 3, 30).ok());
    ASSERT_TRUE(db_save_pop3_uidl(*db, "a2", "x", 4, 40).ok());
    auto map = *db_list_pop3_uidls(*db, "a1");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["x"], (std::pair<std::uint32_t, std::int64_t>{2, 20}));

    // The list names the identifiers to keep, not those to delete. Both stored ones are in it, so
    // nothing is removed.
    EXPECT_EQ(*db_delete_pop3_uidls(*db, "a1", {"x", "y"}), 0u);
    EXPECT_EQ(*db_delete_pop3_uidls(*db, "a1", {"X"}), 2u);  // case counts
    EXPECT_EQ(db_list_pop3_uidls(*db, "a2")->size(), 1u);
    // An empty list keeps nothing and so clears the account. A caller that failed to fetch its
    // list must not pass an empty one.
    EXPECT_EQ(*db_delete_pop3_uidls(*db, "a2", {}), 1u);
}

TEST_F(LocalTables, FailedUidlClearingLeavesEveryUidl) {
    for (const char* u : {"u1", "u2", "u3"}) ASSERT_TRUE(db_save_pop3_uidl(*db, "a1", u, 1, 1).ok());
    with(*db, [](Connection& c) {
        exec(c, "CREATE TRIGGER refuse BEFORE DELETE ON pop3_uidl WHEN old.uidl = 'u2' "
                "BEGIN SELECT RAISE(ABORT, 'refusé'); END;");
    });
    EXPECT_FALSE(db_delete_pop3_uidls(*db, "a1", {}).ok());
    // The refusal concerns u2 alone, but u1 and u3 are still there too, so clearing is all or
    // nothing.
    EXPECT_EQ(db_list_pop3_uidls(*db, "a1")->size(), 3u);
}

// Name and body are derived from the id, so a test can tell whose text a stored signature holds.
Signature sig(std::string id, std::string account, bool is_default, std::int64_t at) {
    return Signature{id, account, "nom " + id, "corps " + id, is_default, at};
}

// Marks the default with a star, so one comparison checks both the order and the flag.
std::vector<std::string> ids(const std::vector<Signature>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id + (s.is_default ? "*" : ""));
    return out;
}

TEST_F(LocalTables, SignaturesKeepOneDefaultPerAccount) {
    EXPECT_TRUE(db_list_signatures(*db, "a1")->empty());
    ASSERT_TRUE(db_save_signature(*db, sig("s1", "a1", true, 10)).ok());
    ASSERT_TRUE(db_save_signature(*db, sig("s2", "a1", false, 5)).ok());
    // Saving s3 as the default takes the flag from s1 but leaves the default of a2 alone.
    ASSERT_TRUE(db_save_signature(*db, sig("s3", "a1", true, 20)).ok());
    ASSERT_TRUE(db_save_signature(*db, sig("t1", "a2", true, 1)).ok());
    // The default comes first, then the others from oldest to newest: s2 was created at 5, s1 at
    // 10.
    EXPECT_EQ(ids(*db_list_signatures(*db, "a1")), (std::vector<std::string>{"s3*", "s2", "s1"}));
    EXPECT_EQ((*db_default_signature(*db, "a2"))->id, "t1");

    // Saving again changes only name, body and flag.
    Signature again = sig("s2", "a1", true, 999);
    again.name = "autre";
    ASSERT_TRUE(db_save_signature(*db, again).ok());
    Signature stored = **db_default_signature(*db, "a1");
    EXPECT_EQ(stored.id, "s2");
    EXPECT_EQ(stored.name, "autre");
    // The 999 passed in is ignored: the time of the first save stays, and with it the place in the
    // list.
    EXPECT_EQ(stored.created_at, 5);

    // Saving the current default without its flag leaves the account with no default; no other
    // signature takes its place.
    ASSERT_TRUE(db_save_signature(*db, sig("s2", "a1", false, 5)).ok());
    EXPECT_EQ(*db_default_signature(*db, "a1"), std::nullopt);

    ASSERT_TRUE(db_set_default_signature(*db, "a1", "s1").ok());
    // s3, created at 20, now comes after s2, since only the default is put ahead of the order by
    // age.
    EXPECT_EQ(ids(*db_list_signatures(*db, "a1")), (std::vector<std::string>{"s1*", "s2", "s3"}));
}

TEST_F(LocalTables, SignatureOfAnotherAccountOrUnknownIdChangesNothing) {
    ASSERT_TRUE(db_save_signature(*db, sig("s1", "a1", true, 1)).ok());
    ASSERT_TRUE(db_save_signature(*db, sig("t1", "a2", true, 1)).ok());
    // One id belongs to the other account and one does not exist. Both give NotFound, so the
    // caller cannot tell them apart.
    for (const char* id : {"t1", "nope"}) {
        auto r = db_set_default_signature(*db, "a1", id);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error().kind(), AppError::Kind::NotFound);
    }
    // The id t1 is already used by a2. Saving it under a1 must neither move it nor overwrite it.
    auto stolen = db_save_signature(*db, sig("t1", "a1", true, 1));
    ASSERT_FALSE(stolen.ok());
    EXPECT_EQ(stolen.error().kind(), AppError::Kind::NotFound);
    // a1 still has its default, so the flag was not lost to a save or a change of default that
    // then failed.
    EXPECT_EQ((*db_default_signature(*db, "a1"))->id, "s1");
    EXPECT_EQ((*db_default_signature(*db, "a2"))->name, "nom t1");
    // An unknown account is refused by its foreign key, and nothing is cleared.
    EXPECT_FALSE(db_save_signature(*db, sig("z", "ghost", true, 1)).ok());
    // Deleting an unknown id succeeds and changes nothing.
    ASSERT_TRUE(db_delete_signature(*db, "nope").ok());
    ASSERT_TRUE(db_delete_signature(*db, "s1").ok());
    EXPECT_TRUE(db_list_signatures(*db, "a1")->empty());
}

VltrIdentityRow identity(std::string fp, std::string created) {
    VltrIdentityRow r;
    r.fingerprint = fp;
    r.email = "a1@example.org";
    r.created_at = created;
    // The bytes count up from 1, so a shifted or reordered seed would be noticed. The other three
    // keys have a different fill value each, which would reveal mixed-up columns.
    for (size_t i = 0; i < r.mlkem_seed.size(); ++i) r.mlkem_seed[i] = static_cast<std::uint8_t>(i + 1);
    r.x25519_secret.fill(7);
    r.ed25519_seed.fill(8);
    r.mldsa_seed.fill(9);
    return r;
}

TEST_F(LocalTables, IdentitiesRoundTripOldestFirst) {
    EXPECT_TRUE(db_list_vltr_identities(*db)->empty());
    // The newer identity is saved first, so the expected order can only come from created_at, not
    // from the order of saving.
    ASSERT_TRUE(db_save_vltr_identity(*db, identity("new", "2025-02-01T00:00:00Z")).ok());
    VltrIdentityRow old = identity("old", "2024-01-01T00:00:00Z");
    ASSERT_TRUE(db_save_vltr_identity(*db, old).ok());
    old.email = "b@example.org";
    // The same fingerprint updates the existing row: the list still has two entries, and the first
    // carries the new address.
    ASSERT_TRUE(db_save_vltr_identity(*db, old).ok());
    auto list = *db_list_vltr_identities(*db);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], old);
    EXPECT_EQ(list[1].fingerprint, "new");
    ASSERT_TRUE(db_delete_vltr_identity(*db, "absent").ok());
    ASSERT_TRUE(db_delete_vltr_identity(*db, "new").ok());
    EXPECT_EQ(db_list_vltr_identities(*db)->size(), 1u);
}

TEST_F(LocalTables, IdentityWithAKeyOfTheWrongLengthIsCorrupt) {
    ASSERT_TRUE(db_save_vltr_identity(*db, identity("fp", "2024")).ok());
    // The first two damages give a blob that is too short and one that is too long; the third
    // stores text in place of a blob.
    for (const char* damage : {"UPDATE vltr_identities SET x25519_secret = zeroblob(16)",
                               "UPDATE vltr_identities SET mlkem_seed = zeroblob(65)",
                               "UPDATE vltr_identities SET mldsa_seed = 'text'"}) {
        with(*db, [&](Connection& c) { exec(c, damage); });
        auto r = db_list_vltr_identities(*db);
        // One damaged key makes the whole list fail; the identity is not skipped or returned with
        // a partial key.
        ASSERT_FALSE(r.ok()) << damage;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
        // Saving again rewrites the key columns, so each damage starts from an intact row.
        ASSERT_TRUE(db_save_vltr_identity(*db, identity("fp", "2024")).ok());
    }
}

}  // namespace
}  // namespace velta::storage
