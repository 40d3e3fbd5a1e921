// The settings store and the accounts table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"

namespace velta::storage {
namespace {

using namespace testing;

// Gives each test a fresh database in its own directory, so rows, triggers and accounts never
// carry over. A fatal failure in SetUp keeps the test body from running on a null handle.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { db = open_or_die(dir.db()); ASSERT_TRUE(db); }
    // Declared before the handle because members are destroyed in reverse: the fixture lets go of
    // the database before the directory object is destroyed.
    TempDir dir;
    std::shared_ptr<Db> db;
};

using Settings = StoreTest;

TEST_F(Settings, MissingKeyIsNoneAndEmptyTextIsAPresentRow) {
    EXPECT_EQ(*db_get_setting(*db, "ui_language"), std::nullopt);
    // The result is the number of rows written. Empty text has to stay distinct from a missing
    // key, hence the optional holding "" below.
    EXPECT_EQ(*db_set_setting(*db, "ui_language", ""), 1u);
    EXPECT_EQ(*db_get_setting(*db, "ui_language"), std::optional<std::string>(""));
    ASSERT_TRUE(db_set_setting(*db, "ui_language", "de").ok());
    EXPECT_EQ(*db_get_setting(*db, "ui_language"), std::optional<std::string>("de"));
    // Two writes to one key leave one row, so the second replaced the first.
    with(*db, [](Connection& c) { EXPECT_EQ(int_of(c, "SELECT count(*) FROM vltr_settings"), 1); });
}

TEST_F(Settings, SetManyStoresEveryPairOrNone) {
    // An empty list is a valid call that does nothing, not an error.
    ASSERT_TRUE(db_set_settings(*db, {}).ok());
    ASSERT_TRUE(db_set_settings(*db, {{"prefs", "{}"}, {"prefs_local", "{\"a\":1}"}}).ok());
    EXPECT_EQ(*db_get_setting(*db, "prefs_local"), std::optional<std::string>("{\"a\":1}"));
    with(*db, [](Connection& c) {
        // Makes the write of one chosen key fail inside the database, which gives a failure in the
        // middle of a batch.
        exec(c, "CREATE TRIGGER refuse BEFORE INSERT ON vltr_settings WHEN new.key = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'refusé'); END;");
    });
    // The good pair comes first on purpose: it is already written when the second one is refused,
    // so "prefs" reads "{}" afterwards only if the whole batch was rolled back.
    auto r = db_set_settings(*db, {{"prefs", "{\"changed\":true}"}, {"bad", "x"}});
    ASSERT_FALSE(r.ok());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix of
    // the message.
    EXPECT_EQ(r.error().text().rfind("database: ", 0), 0u);
    EXPECT_EQ(*db_get_setting(*db, "prefs"), std::optional<std::string>("{}"));
    // The connection is left outside any transaction.
    with(*db, [](Connection& c) { EXPECT_FALSE(c.in_transaction()); });
}

// Builds a complete account whose address follows from the id, so different ids never collide on
// the address, which the table refuses to hold twice.
Account sample(std::string id, std::int64_t created_at = 100) {
    Account a;
    a.id = id;
    a.email = id + "@example.org";
    a.display_name = "Alice";
    a.imap_host = "imap.example.org";
    a.imap_port = 993;
    a.imap_security = Security::Ssl;
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 587;
    a.smtp_security = Security::Starttls;
    a.created_at = created_at;
    a.provider = "gmail";
    a.protocol = IncomingProtocol::Pop3;
    a.pop3.delete_after_days = 30;
    return a;
}

using Accounts = StoreTest;

TEST_F(Accounts, RoundTripAndUpsertKeepsTheFirstCreationTime) {
    EXPECT_EQ(*db_get_account(*db, "nope"), std::nullopt);
    EXPECT_TRUE(db_list_accounts(*db)->empty());
    Account a = sample("a1");
    ASSERT_TRUE(db_upsert_account(*db, a).ok());
    // The first star unwraps the result, the second the optional, which is empty for an unknown
    // id.
    EXPECT_EQ(**db_get_account(*db, "a1"), a);

    Account changed = a;
    // The upsert must ignore this new time and keep 100, while the other changes go through,
    // including a name reset to null. The expected value is put back to 100 before the full
    // comparison.
    changed.created_at = 999;
    changed.display_name.reset();
    changed.allow_invalid_certs = true;
    changed.auth_method = AuthMethod::Oauth;
    ASSERT_TRUE(db_upsert_account(*db, changed).ok());
    Account stored = **db_get_account(*db, "a1");
    EXPECT_EQ(stored.created_at, 100);
    changed.created_at = 100;
    EXPECT_EQ(stored, changed);

    // Another id with the same address is refused and writes nothing.
    Account twin = sample("a2");
    twin.email = a.email;
    EXPECT_FALSE(db_upsert_account(*db, twin).ok());
    EXPECT_EQ(db_list_accounts(*db)->size(), 1u);
}

// Case is ignored, but otherwise the word must match exactly. Only "none" switches encryption off;
// a typo such as "starttsl", an empty text or "none " with a trailing blank reads as Ssl, so a
// damaged row cannot lead to a plain connection.
TEST_F(Accounts, StoredWordsReadLenientlyAndNeverWeakenSecurity) {
    struct Case { const char* stored; Security read; };
    for (Case k : {Case{"ssl", Security::Ssl}, Case{"TLS", Security::Ssl}, Case{"STARTTLS", Security::Starttls},
                   Case{"None", Security::None}, Case{"NONE", Security::None}, Case{"plain", Security::Ssl},
                   Case{"", Security::Ssl}, Case{"starttsl", Security::Ssl}, Case{"none ", Security::Ssl}})
        EXPECT_EQ(security_from_text(k.stored), k.read) << k.stored;
    EXPECT_EQ(auth_method_from_word("OAuth"), AuthMethod::Oauth);
    // Unknown words fall back to a password login here and to IMAP for the protocol below.
    EXPECT_EQ(auth_method_from_word(""), AuthMethod::Password);
    EXPECT_EQ(protocol_from_word("POP3"), IncomingProtocol::Pop3);
    EXPECT_EQ(protocol_from_word("imap4"), IncomingProtocol::Imap);

    add_account(*db, "legacy");  // written with only the first columns: defaults apply
    Account a = **db_get_account(*db, "legacy");
    EXPECT_EQ(a.auth_method, AuthMethod::Password);
    EXPECT_EQ(a.protocol, IncomingProtocol::Imap);
    EXPECT_TRUE(a.pop3.leave_on_server);
    EXPECT_EQ(a.pop3.delete_after_days, std::nullopt);
}

TEST_F(Accounts, UnreadableRowIsSkippedFromTheListing) {
    ASSERT_TRUE(db_upsert_account(*db, sample("a1", 1)).ok());
    ASSERT_TRUE(db_upsert_account(*db, sample("bad", 2)).ok());
    ASSERT_TRUE(db_upsert_account(*db, sample("a3", 3)).ok());
    // A port above 65535 does not fit the field, so the row exists but cannot be turned into an
    // account.
    with(*db, [](Connection& c) { exec(c, "UPDATE accounts SET imap_port = 70000 WHERE id = 'bad';"); });
    // The mark is taken just before the listing, so only messages from this call are searched for
    // the id of the skipped account.
    const std::size_t mark = test::LogCapture::get().mark();
    auto list = db_list_accounts(*db);
    std::string log = test::LogCapture::get().since(mark);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "a1");
    EXPECT_EQ((*list)[1].id, "a3");
    EXPECT_NE(log.find("bad"), std::string::npos);
    // Asking for the broken account by id reports an error. Answering none would make it look as
    // if the account did not exist.
    auto one = db_get_account(*db, "bad");
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().kind(), AppError::Kind::Database);
}

TEST_F(Accounts, UpdatesOfMissingAccounts) {
    Account ghost = sample("ghost");
    // A plain update reports zero rows and a delete succeeds when the account is missing, whereas
    // the two setters below answer NotFound.
    EXPECT_EQ(*db_update_account(*db, ghost), 0u);
    EXPECT_TRUE(db_delete_account(*db, "ghost").ok());
    struct Case { UiLanguage lang; const char* text; };
    for (Case k : {Case{UiLanguage::French, "not found: compte ghost"},
                   Case{UiLanguage::English, "not found: account ghost"},
                   Case{UiLanguage::German, "not found: Konto ghost"}}) {
        // The message is built in the language set at the time of the call, so the language has to
        // change before each pair of calls.
        set_ui_language(k.lang);
        auto r = db_set_pop3_options(*db, "ghost", {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::NotFound);
        EXPECT_EQ(r.error().text(), k.text);
        EXPECT_EQ(db_set_display_name(*db, "ghost", "x").error().text(), k.text);
    }
    // The language is shared state outside the fixture and would otherwise stay German after the
    // last case.
    set_ui_language(UiLanguage::French);
    ASSERT_TRUE(db_upsert_account(*db, sample("a1")).ok());
    ASSERT_TRUE(db_set_display_name(*db, "a1", std::nullopt).ok());
    // The options are replaced as a whole: the 30 days from the sample must be gone, not kept
    // beside the new flag.
    ASSERT_TRUE(db_set_pop3_options(*db, "a1", {false, std::nullopt}).ok());
    Account a = **db_get_account(*db, "a1");
    EXPECT_EQ(a.display_name, std::nullopt);
    EXPECT_EQ(a.pop3, (Pop3Options{false, std::nullopt}));
}

// An account's pins go by its own keys: an older account whose id extends
// this one by ":…" keeps its pins, whether it still has a row or not.
TEST_F(Accounts, AnAccountsPinsGoWithoutThoseOfAnIdThatExtendsIt) {
    // A key is the prefix, the account id, the host and the port, joined by colons. IPv6 hosts
    // contain colons too: "tls_pin:pz:::1:993" is host ::1 with port 993, so splitting at a fixed
    // colon would miss some of the account's own pins.
    const std::vector<std::string> own = {"tls_pin:pz:imap.example.org:993", "tls_pin:pz:smtp.example.org:587",
                                          "tls_pin:pz:::1:993", "tls_pin:pz:[fe80::1]:143",
                                          "tls_pin:pz:fe80::1%eth0:993"};
    // What follows "pz:" here is not a plain host and port: it starts with the rest of a longer id
    // such as "pz:x" or "pz:gone", or ends in an empty or non-numeric port. "pz:gone" has no
    // account row, so looking up existing accounts is not enough to spare its pin, and "pzz"
    // guards against a bare prefix match.
    const std::vector<std::string> others = {"tls_pin:pz:x:imap.example.org:993", "tls_pin:pz:x:::1:993",
                                             "tls_pin:pz:gone:h:1", "tls_pin:pz:x:2::1:993", "tls_pin:pzz:h:1",
                                             "tls_pin:pz:h:", "tls_pin:pz:h:99x"};
    auto seed = [&] {
        for (const auto& key : own) ASSERT_TRUE(db_set_setting(*db, key, "pin").ok());
        for (const auto& key : others) ASSERT_TRUE(db_set_setting(*db, key, "pin").ok());
    };
    // Checks both directions, as removing too little and removing too much are equally wrong. The
    // step name tells the two rounds apart.
    auto expect_only_others = [&](const char* step) {
        for (const auto& key : own) EXPECT_EQ(*db_get_setting(*db, key), std::nullopt) << step << " " << key;
        for (const auto& key : others) EXPECT_TRUE(*db_get_setting(*db, key)) << step << " " << key;
    };
    ASSERT_TRUE(db_upsert_account(*db, sample("pz")).ok());
    ASSERT_TRUE(db_upsert_account(*db, sample("pz:x")).ok());
    seed();
    ASSERT_TRUE(db_save_account(*db, sample("pz"), true).ok());
    expect_only_others("save");
    // The save has already removed the account's own pins, so they are written again to give the
    // delete something to remove.
    seed();
    ASSERT_TRUE(db_delete_account(*db, "pz").ok());
    expect_only_others("delete");
}

// Every table keyed by account id loses the account's rows, with or without a
// cascading key; tables keyed by address keep theirs.
TEST_F(Accounts, DeletingAnAccountTakesEveryRowKeyedByItsId) {
    ASSERT_TRUE(db_upsert_account(*db, sample("a1")).ok());
    with(*db, [](Connection& c) {
        // One row per table, so the counts below are exactly 0 or 1. The contact and the identity
        // carry the address of the sample account, not its id.
        exec(c, R"(
            INSERT INTO folders_cache VALUES ('a1', '[]', 1);
            INSERT INTO emails_cache (id, account_id, folder, uid) VALUES ('m1', 'a1', 'INBOX', 1);
            INSERT INTO send_queue (id, account_id, payload, created_at) VALUES ('q', 'a1', '{}', 1);
            INSERT INTO signatures (id, account_id, name, body, created_at) VALUES ('s', 'a1', 'n', 'b', 1);
            INSERT INTO pop3_uidl VALUES ('a1', 'u', 1, 1);
            INSERT INTO local_messages VALUES ('a1', 'INBOX', 1, x'00');
            INSERT INTO local_uid_seq VALUES ('a1', 'INBOX', 1);
            INSERT INTO contacts (email) VALUES ('a1@example.org');
            INSERT INTO mail_extras (account_id, folder, uid) VALUES ('a1', 'INBOX', 1);
            INSERT INTO vltr_identities VALUES ('fp', 'a1@example.org', '2024', x'00', x'00', x'00', x'00');
        )");
    });
    ASSERT_TRUE(db_delete_account(*db, "a1").ok());
    with(*db, [](Connection& c) {
        // Table names cannot be bound as parameters, so they are formatted into the text from this
        // fixed list. A new table keyed by account id needs a row above and its name here to be
        // covered.
        for (const char* t : {"folders_cache", "emails_cache", "send_queue", "signatures", "pop3_uidl",
                              "local_messages", "local_uid_seq", "mail_extras"})
            EXPECT_EQ(int_of(c, fmt::format("SELECT count(*) FROM {}", t)), 0) << t;
        for (const char* t : {"contacts", "vltr_identities"})
            EXPECT_EQ(int_of(c, fmt::format("SELECT count(*) FROM {}", t)), 1) << t;
    });
}

}  // namespace
}  // namespace velta::storage
