// Read receipts, delivery reports and the hiding of resolved notices.
#include <gtest/gtest.h>

#include "storage/db/delivery.h"
#include "storage/db/receipts.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Receipts = FeatureTables;

// The recipient is fixed and in mixed case, so successive reports concern the same person and the
// tests can see that storage puts the address in lower case.
DeliveryRecipientReport report(std::string action, std::string status = "",
                               std::optional<std::string> diagnostic = std::nullopt) {
    return {"Bob@X.org", std::move(action), std::move(status), std::move(diagnostic)};
}

// Storage keeps one report per mail and recipient, and this is the rule for replacing it. A final
// outcome beats a delay whatever the times. Between two delays or two final outcomes an older
// report loses, and one of the same time wins if its action or status differs.
TEST_F(Receipts, DeliveryUpdateRule) {
    struct Case {
        const char* stored;
        std::int64_t stored_at;
        const char* next;
        std::int64_t next_at;
        const char* status;
        bool replaced;
    };
    const Case cases[] = {
        {"delayed", 300, "delivered", 200, "", true},   // a final outcome beats a delay
        {"failed", 300, "delayed", 400, "", false},     // a delay never beats a final outcome
        {"delivered", 200, "failed", 100, "", false},   // older loses
        {"delivered", 200, "failed", 200, "5.1.1", true},
        {"delayed", 300, "delayed", 200, "4.4.1", false},
        {"delayed", 300, "delayed", 301, "", true},
        {"delivered", 200, "delivered", 200, "", false},  // nothing that matters changed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.stored) + " -> " + k.next);
        sql("DELETE FROM delivery_reports");
        // The table was just emptied, so this first save must insert. The id has blanks and
        // brackets here and none in the next save; if they were not the same key, the second save
        // would insert a new row and return true even where it should be refused.
        ASSERT_TRUE(*db_save_delivery_report(*db, "a1", " <m@x> ", report(k.stored), k.stored_at));
        EXPECT_EQ(*db_save_delivery_report(*db, "a1", "m@x", report(k.next, k.status), k.next_at), k.replaced);
        EXPECT_EQ(text("SELECT action FROM delivery_reports"), k.replaced ? k.next : k.stored);
    }
    // Only the diagnostic differs: the old one stays.
    sql("DELETE FROM delivery_reports");
    ASSERT_TRUE(*db_save_delivery_report(*db, "a1", "m@x", report("failed", "5.0.0", "old"), 1));
    EXPECT_FALSE(*db_save_delivery_report(*db, "a1", "<m@x>", report("failed", "5.0.0", "new"), 1));
    auto rows = *db_list_delivery_reports(*db, "a1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message_id, "m@x");
    EXPECT_EQ(rows[0].report, (DeliveryReport{"bob@x.org", "failed", "5.0.0", "old", 1}));
    EXPECT_TRUE(db_list_delivery_reports(*db, "a2")->empty());
}

// The listing is the union of three sources: requested receipts, reads and delivery reports. A
// message id found in any of them gets one entry, and the entries are in order of the id.
TEST_F(Receipts, ListingJoinsRequestsReadsAndDeliveries) {
    EXPECT_TRUE(db_list_read_receipts(*db, "a1")->empty());
    ASSERT_TRUE(db_save_requested_receipt(*db, "a1", "  <b@x> ", {"C@x", "d@x"}, 10).ok());
    ASSERT_TRUE(db_save_requested_receipt(*db, "a1", "e@x", {}, 11).ok());
    EXPECT_EQ(text("SELECT recipients FROM receipts_requested WHERE message_id = 'e@x'"), "[]");
    // The reader is trimmed and put in lower case, so "C@X " and the next call's "c@x" are one
    // person. The first receipt stands: the later "deleted" returns false and changes nothing.
    EXPECT_TRUE(*db_add_read_receipt(*db, "a1", "b@x", "C@X ", "displayed", 50));
    EXPECT_FALSE(*db_add_read_receipt(*db, "a1", "<b@x>", "c@x", "deleted", 60));
    EXPECT_TRUE(*db_add_read_receipt(*db, "a1", "b@x", "d@x", "displayed", 40));
    EXPECT_TRUE(*db_add_read_receipt(*db, "a1", "a@x", "z@x", "displayed", 1));  // never requested
    ASSERT_TRUE(*db_save_delivery_report(*db, "a1", "<b@x>", report("delivered"), 5));
    sql("INSERT INTO receipts_requested VALUES ('a1', 'c@x', 'not json', 1)");

    auto list = *db_list_read_receipts(*db, "a1");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (ReceiptStatus{"a@x", false, {}, {{"z@x", "displayed", 1}}, {}}));
    // Requested recipients keep their spelling, "C@x", while the reader appears as "c@x". The
    // reads are ordered by time, so d@x at 40 comes before c@x at 50, although it was added later.
    EXPECT_EQ(list[1], (ReceiptStatus{"b@x", true, {"C@x", "d@x"},
                                      {{"d@x", "displayed", 40}, {"c@x", "displayed", 50}},
                                      {{"bob@x.org", "delivered", "", std::nullopt, 5}}}));
    // An unreadable recipients column gives an empty list, but the row still proves that a receipt
    // was requested.
    EXPECT_EQ(list[2], (ReceiptStatus{"c@x", true, {}, {}, {}}));
    EXPECT_EQ(list[3].message_id, "e@x");
    EXPECT_EQ(json::to_text(list[0]),
              R"({"messageId":"a@x","requested":false,"recipients":[],"reads":[{"recipient":"z@x",)"
              R"("disposition":"displayed","at":1}],"deliveries":[]})");
}

// A notice keeps its kind "dsn" only if it is linked to a sent mail and that mail is in the cache.
// Otherwise the kind is cleared, so the notice shows like any other mail and the report in it is
// not lost to the user.
TEST_F(Receipts, ResolvedNoticesStayHidden) {
    ASSERT_TRUE(db_save_delivery_notice(*db, "a1", "<n1@x>", "<sent1@x>").ok());
    ASSERT_TRUE(db_save_delivery_notice(*db, "a1", "n2@x", "sent2@x").ok());
    // The first link of n3 points to a mail that is not cached. Saving again for the same notice
    // replaces the link, which is why n3 counts as resolved below.
    ASSERT_TRUE(db_save_delivery_notice(*db, "a1", "n3@x", "gone@x").ok());
    ASSERT_TRUE(db_save_delivery_notice(*db, "a1", "n3@x", "sent1@x").ok());  // re-analysed
    put_mail(*db, mail([](CachedMail& m) { m.folder = "Sent"; m.uid = 1; m.message_id = "<sent1@x>"; }));
    put_mail(*db, mail([](CachedMail& m) { m.folder = "Sent"; m.uid = 2; m.message_id = "sent2@x"; }));

    auto summary = [](std::optional<std::string> id, std::optional<std::string> kind) {
        EmailSummary s;
        s.message_id = std::move(id);
        s.kind = std::move(kind);
        return s;
    };
    // n9 has no saved link, and the next two have no usable id, so all three lose their kind. The
    // last two entries name the known n1 but are not of kind "dsn", and must come through
    // unchanged.
    std::vector<EmailSummary> list = {
        summary("<n1@x>", "dsn"), summary("n2@x", "dsn"),  summary("n3@x", "dsn"),
        summary("n9@x", "dsn"),   summary(std::nullopt, "dsn"), summary(" <> ", "dsn"),
        summary("n1@x", "receipt"), summary("n1@x", std::nullopt),
    };
    // Works on the list in place: entries keep their position and number, and just the kind may
    // change.
    db_delivery_notice_resolved(*db, "a1", list);
    const std::vector<std::optional<std::string>> kinds = {"dsn", "dsn", "dsn", std::nullopt, std::nullopt,
                                                           std::nullopt, "receipt", std::nullopt};
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].kind, kinds[i]) << i;
    // Another account's notice is not this account's.
    std::vector<EmailSummary> other = {summary("n1@x", "dsn")};
    db_delivery_notice_resolved(*db, "a2", other);
    EXPECT_EQ(other[0].kind, std::nullopt);
}

}  // namespace
}  // namespace velta::storage
