// The user's label and category decisions: the label id bounds, the four
// categories, a sender's category and where its entry comes from, and the
// re-training request after each decision that was stored.
#include <gtest/gtest.h>

#include "commands/email_category_commands.h"
#include "commands/email_lookup_commands.h"
#include "mail_harness.h"
#include "storage/db/categories.h"
#include "storage/db/mail_labels.h"
#include "storage/db/receipts.h"
#include "storage/db/settings.h"

namespace velta::commands {
namespace {

using namespace testing;

// Runs the commands that store a user's label and category decisions, and two lookups, on a
// harness database with no scripted server behind it. Three of the four tests are tables in which
// each row gets a fresh harness, so no row sees another's decisions. The first two write through
// the command body, read the tables back and watch the harness's retrain flag, which must be set
// exactly when a decision was stored. The label table probes the id length at its edges: 1 and 64
// characters pass, while 0 and 65 are refused and store nothing.
TEST(MailLabels, LabelIdBounds) {
    struct Case {
        std::size_t length;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {64, true}, {65, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        MailHarness h;
        h.account(1);
        h.cache("INBOX", 5);
        auto r = h.run(set_email_label_body(h.env, {"acc", "INBOX", 5}, std::string(c.length, 'x'), true));
        EXPECT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().text(), "invalid: label");
        }
        EXPECT_EQ(h.retrain.load(), c.ok) << "only a stored decision asks for re-training";
        auto labels = storage::db_get_email_labels(*h.db, "acc", "INBOX", {5});
        ASSERT_TRUE(labels.ok());
        // The result is keyed by UID, so the count for message 5 is 1 after a stored label and 0
        // after a refusal.
        EXPECT_EQ(labels->count(5), c.ok ? 1u : 0u);
    }
}

// The sender argument decides what the category applies to. An address with an at-sign creates a
// sender entry and empties the message's own category; "nobody" has no at-sign, so the message
// itself gets the category. An unknown category changes neither.
TEST(MailCategories, MessageOrSender) {
    struct Case {
        const char* name;
        std::optional<std::string> category;
        std::optional<std::string> sender;
        std::string error;
        std::optional<std::string> user_category;  // of the message afterwards
        std::optional<std::string> sender_category;
    } cases[] = {
        {"message", "promotions", std::nullopt, "", "promotions", std::nullopt},
        {"sender without at-sign is the message", "newsletters", "nobody", "", "newsletters", std::nullopt},
        {"sender", "notifications", "Ann@Test.Local ", "", std::nullopt, "notifications"},
        {"unknown category", "spam", std::nullopt, "invalid: unknown category: spam", "primary", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        h.account(1);
        h.cache("INBOX", 5);
        // Starting from primary keeps the outcomes apart: a new category replaces it, a sender
        // decision empties it, and a refusal leaves it as it was.
        h.sql("UPDATE emails_cache SET category_user = 'primary'");
        auto r = h.run(set_email_category_body(h.env, {"acc", "INBOX", 5}, c.category, c.sender));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
            EXPECT_FALSE(h.retrain.load());
        } else {
            EXPECT_TRUE(r.ok()) << r.error().text();
            EXPECT_TRUE(h.retrain.load());
        }
        auto user = h.db->with_connection([](storage::Connection& conn) {
            return conn.query_opt("SELECT category_user FROM emails_cache WHERE uid = 5", {},
                                  [](const storage::Row& row) { return row.opt_text(0); });
        });
        ASSERT_TRUE(user.ok() && *user);
        // The first dereference opens the result and the second the found row; what remains is the
        // column value, which is empty for NULL.
        EXPECT_EQ(**user, c.user_category);
        auto senders = storage::db_list_category_senders(*h.db);
        ASSERT_TRUE(senders.ok());
        // The expected sender category serves as a yes or no here: an entry must exist exactly
        // when the row names one.
        EXPECT_EQ(!senders->empty(), c.sender_category.has_value());
    }
}

TEST(MailCategories, SenderEntryOrigin) {
    // A Google sign-in makes the entry Gmail's until the settings sync
    // knows it; every other account makes it local. A cleared category
    // removes the entry.
    struct Case {
        const char* name;
        AuthMethod auth;
        std::optional<std::string> provider;
        // Whether the stored sync state already lists this sender.
        bool synced;
        std::string origin;
    } cases[] = {
        {"google oauth", AuthMethod::Oauth, "google", false, "gmail"},
        {"google oauth, synced already", AuthMethod::Oauth, "google", true, "local"},
        {"password account", AuthMethod::Password, "google", false, "local"},
        {"microsoft oauth", AuthMethod::Oauth, "microsoft", false, "local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Account a = h.account(1);
        // This is a local copy, so the sign-in method and provider reach the database only through
        // the upsert below.
        a.auth_method = c.auth;
        a.provider = c.provider;
        ASSERT_TRUE(storage::db_upsert_account(*h.db, a).ok());
        if (c.synced) {
            // The item key is "senders/" followed by the address. This entry is the only
            // difference between the first two rows and turns the origin from gmail to local.
            ASSERT_TRUE(storage::db_set_setting(*h.db, "sync_state",
                                                R"({"since":1,"keyId":"k","items":{"senders/ann@test.local":)"
                                                R"({"itemId":"i","hash":"h","version":1}}})")
                            .ok());
        }
        // Message 1 was not put in the cache, so this also shows that a sender decision does not
        // need the message to be there.
        ASSERT_TRUE(h.run(set_email_category_body(h.env, {"acc", "INBOX", 1}, "promotions", "ann@test.local")).ok());
        auto origin = h.db->with_connection([](storage::Connection& conn) {
            return conn.query_opt("SELECT origin FROM category_senders WHERE sender = 'ann@test.local'", {},
                                  [](const storage::Row& row) { return row.text(0); });
        });
        ASSERT_TRUE(origin.ok() && *origin);
        EXPECT_EQ(**origin, c.origin);
        ASSERT_TRUE(h.run(set_email_category_body(h.env, {"acc", "INBOX", 1}, std::nullopt, "ann@test.local")).ok());
        auto left = storage::db_list_category_senders(*h.db);
        ASSERT_TRUE(left.ok());
        EXPECT_TRUE(left->empty());
    }
}

TEST(MailLookups, ReceiptsAndSearch) {
    MailHarness h;
    h.account(1);
    auto none = h.run(read_receipts_body(h.env, "acc"));
    ASSERT_TRUE(none.ok());
    // An account without requested receipts gives an empty list, not an error.
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE(storage::db_save_requested_receipt(*h.db, "acc", "<b@x>", {"bob@x"}, 10).ok());
    ASSERT_TRUE(storage::db_save_requested_receipt(*h.db, "acc", "<a@x>", {"al@x"}, 11).ok());
    auto two = h.run(read_receipts_body(h.env, "acc"));
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    // The message saved second, <a@x>, has to come first, so the list does not simply follow the
    // order of saving.
    EXPECT_LT(two->at(0).message_id, two->at(1).message_id);

    SearchRequest req;
    req.query = "anything";
    // The line break would end the IMAP command and let the rest be read as a command of its own,
    // so such a name must be refused before it is used.
    req.folder = "INBOX\r\nA2 LOGOUT";
    auto refused = h.run(search_emails_body(h.env, req));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid);
    // The same request succeeds once the folder is gone, which shows that the refusal came from
    // the folder name and not from the query.
    req.folder.reset();
    EXPECT_TRUE(h.run(search_emails_body(h.env, req)).ok());
}

}  // namespace
}  // namespace velta::commands
