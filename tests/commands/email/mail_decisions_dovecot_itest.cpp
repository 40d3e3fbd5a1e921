// The user's label and category decisions on a mail of a real Dovecot, seen
// from outside: listing, opening, a cleared cache and a re-verification all
// meet the same stored decision, so what the user decided last stays decided
// through the smart-categories run that copies decisions back onto the cache.
#include <gtest/gtest.h>

#include "commands/email_category_commands.h"
#include "commands/email_fetch_commands.h"
#include "commands/email_page_commands.h"
#include "commands/message_source_commands.h"
#include "dovecot_harness.h"
#include "storage/db/cache_stats.h"
#include "storage/db/mail_labels.h"
#include "storage/db/model_examples.h"

namespace velta::commands {
namespace {

using namespace testing;

// Follows one mail on a real Dovecot through labelling, categorising, listing, opening, cache
// clearing and re-verification, and checks that the user's last decision holds. The constructor
// stores the mail and notes its UID, and the helpers then run the same command bodies against that
// one reference. Decisions are kept as rows in model_examples, and smart_run copies them back onto
// the cache. That is why the tests call it after each disturbance, before they look at the result.
struct DecisionHarness : DovecotMailHarness {
    std::uint32_t uid = 0;
    MessageRef ref;

    DecisionHarness() : DovecotMailHarness("decide") {
        peer.save(user, "INBOX",
                  "From: Ann <ann@example.test>\r\nTo: " + user.name +
                      "\r\nSubject: decided\r\nMessage-ID: <decided.1@example.test>\r\n\r\nbody\r\n");
        uid = peer.search_uids(user, "INBOX").back();
        ref = MessageRef{"acc", "INBOX", uid};
    }
    std::vector<EmailSummary> list() {
        auto listed = run(fetch_emails_body(env, "acc", "INBOX", 0));
        EXPECT_TRUE(listed.ok()) << listed.error().text();
        // A failed listing is reported and then returned as an empty list, so the caller does not
        // read a value that is not there.
        return listed.ok() ? *listed : std::vector<EmailSummary>{};
    }
    EmailDetail open() {
        auto opened = run(fetch_email_body(env, ref));
        EXPECT_TRUE(opened.ok()) << opened.error().text();
        return opened.ok() ? *opened : EmailDetail{};
    }
    // What the smart-categories run does with the decisions, whatever else it does.
    void smart_run() {
        // The order matters: decisions still missing among the examples are filled in first, so
        // that the second step can apply them to the cached mail.
        ASSERT_TRUE(storage::db_backfill_model_examples(*db).ok());
        ASSERT_TRUE(storage::db_apply_model_examples(*db).ok());
    }
    void label(bool on) { ASSERT_TRUE(run(set_email_label_body(env, ref, "work", on)).ok()); }
    void categorise(const std::string& category) {
        ASSERT_TRUE(run(set_email_category_body(env, ref, category, std::nullopt)).ok());
    }
    std::vector<std::string> labels() {
        // A mail without labels may have no entry in the map, and at() would throw for it, so
        // count is asked first.
        auto l = storage::db_get_email_labels(*db, "acc", "INBOX", {uid});
        EXPECT_TRUE(l.ok());
        return l.ok() && l->count(uid) ? l->at(uid) : std::vector<std::string>{};
    }
    std::string category() {
        std::string out;
        storage::testing::with(*db, [&](storage::Connection& c) {
            // Reads the user's own choice directly from the cache row; "-" means that none is set.
            out = storage::testing::text_of(c, "SELECT COALESCE(category_user, '-') FROM emails_cache WHERE uid = " +
                                                   std::to_string(uid));
        });
        return out;
    }
    std::int64_t examples() {
        std::int64_t n = 0;
        storage::testing::with(*db, [&](storage::Connection& c) {
            // Counts the whole table, which works because each harness has its own single mail to
            // decide about.
            n = storage::testing::int_of(c, "SELECT COUNT(*) FROM model_examples");
        });
        return n;
    }
};

TEST(MailDecisionsDovecot, ALabelTakenOffStaysOffThroughAClearedCacheAndAReverification) {
    DecisionHarness h;
    const std::vector<EmailSummary> listed = h.list();
    ASSERT_EQ(listed.size(), 1u);
    // The reader and the bridge show the Message-ID the listing shows.
    EXPECT_EQ(h.open().message_id, listed[0].message_id);

    h.label(true);
    // Listing again between the decision and the run shows that a refreshed row does not lose the
    // label.
    h.list();
    h.smart_run();
    EXPECT_EQ(h.labels(), std::vector<std::string>{"work"});
    h.label(false);
    h.smart_run();
    // Taking the label off has to replace the earlier example. If both were kept, the next run
    // could put the label back.
    EXPECT_EQ(h.examples(), 1) << "one decision, one example";

    // Emptying the cache removes the cached mail, and listing and opening bring it back from the
    // server. The run then has a new row on which an outdated decision would show.
    ASSERT_TRUE(storage::db_clear_mail_cache(*h.db).ok());
    h.list();
    h.open();
    h.smart_run();
    EXPECT_TRUE(h.labels().empty()) << "after the cache was emptied";
    ASSERT_TRUE(h.run(reverify_email_body(h.env, h.ref)).ok());
    h.smart_run();
    EXPECT_TRUE(h.labels().empty()) << "after a re-verification";
    h.list();
    h.smart_run();
    EXPECT_TRUE(h.labels().empty()) << "after the next listing";
}

TEST(MailDecisionsDovecot, ACategoryMovedByTheUserStaysMoved) {
    DecisionHarness h;
    h.list();
    h.open();
    h.categorise("promotions");
    h.list();
    h.smart_run();
    // The run just before has already worked with "promotions", so this second choice has to win
    // over an example that exists, not merely over an empty one.
    h.categorise("newsletters");
    h.smart_run();
    EXPECT_EQ(h.category(), "newsletters");

    ASSERT_TRUE(storage::db_clear_mail_cache(*h.db).ok());
    h.list();
    h.open();
    h.smart_run();
    EXPECT_EQ(h.category(), "newsletters");
    ASSERT_TRUE(h.run(reverify_email_body(h.env, h.ref)).ok());
    h.smart_run();
    EXPECT_EQ(h.category(), "newsletters");
    // Two choices, a cleared cache and a re-verification still leave one example for the one mail.
    EXPECT_EQ(h.examples(), 1);
}

}  // namespace
}  // namespace velta::commands
