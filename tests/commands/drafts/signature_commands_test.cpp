// Signatures through their command bodies: what is answered is what is
// stored, the default mark moves within one account, and only a change that
// succeeded wakes the settings sync.
#include <gtest/gtest.h>

#include <regex>

#include "commands/email/mail_harness.h"
#include "commands/signature_commands.h"
#include "storage/db/signatures.h"
#include "sync/sync_notify.h"

namespace velta::commands {
namespace {

using testing::MailHarness;

// Gives each test two accounts in one database, "acc" and "acc2", a fixed clock and a drained sync
// signal. With the signal emptied at the start, a wake reported by woke() comes from what the test
// did. The helpers run the command bodies and wait for their results, so a test can check the
// answer, the stored rows and the wake in turn.
struct SignatureHarness : MailHarness {
    SignatureHarness() {
        account(1);
        Account other;
        other.id = "acc2";
        other.email = "two@test.local";
        other.imap_host = "localhost";
        other.created_at = 2;
        EXPECT_TRUE(storage::db_upsert_account(*db, other).ok());
        // A save that passes 0 as creation time is stamped from this clock, which lets the tests
        // expect the exact value.
        clock.set_system_now(SystemTime(std::chrono::seconds(1'700'000'000)));
        (void)sync::sync_task_signal().take_pending();
    }
    // Whether the settings sync was woken since the last look.
    bool woke() { return sync::sync_task_signal().take_pending(); }

    // An empty id asks for a new signature and a known id updates that row. A created_at of 0
    // leaves the time to the command.
    Result<Signature> save(std::string id, std::string account_id, bool is_default, std::int64_t created_at = 0,
                           std::string name = "n") {
        Signature s{std::move(id), std::move(account_id), std::move(name), "-- \nMe", is_default, created_at};
        return run(save_signature_body(env, s));
    }
    std::vector<Signature> list(const std::string& account_id) { return *run(list_signatures_body(env, account_id)); }
    // No default and a failed read both come back as nullopt, but the failure is also recorded by
    // the EXPECT, so a test cannot pass by mistaking one for the other.
    std::optional<std::string> default_id(const std::string& account_id) {
        auto d = run(default_signature_body(env, account_id));
        EXPECT_TRUE(d.ok());
        if (!d.ok() || !*d) return std::nullopt;
        return (*d)->id;
    }
};

TEST(SaveSignature, AnswersTheRowAsStored) {
    SignatureHarness h;
    auto created = h.save("", "acc", false);
    ASSERT_TRUE(created.ok()) << created.error().text();
    // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(created->id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << created->id;
    EXPECT_EQ(created->created_at, 1'700'000'000);
    EXPECT_EQ(h.list("acc"), std::vector<Signature>{*created});
    EXPECT_TRUE(h.woke());

    // An update keeps the first creation time and says so.
    auto updated = h.save(created->id, "acc", true, 42, "renamed");
    ASSERT_TRUE(updated.ok());
    // The save passed 42, so an answer that merely echoed its input would show 42 here.
    EXPECT_EQ(updated->created_at, 1'700'000'000);
    EXPECT_EQ(updated->name, "renamed");
    EXPECT_TRUE(updated->is_default);
    EXPECT_EQ(h.list("acc"), std::vector<Signature>{*updated});
    EXPECT_TRUE(h.woke());

    // Empty name and body are the user's business.
    Signature blank{"", "acc", "", "", false, 0};
    auto kept = h.run(save_signature_body(h.env, blank));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->name, "");
    EXPECT_EQ(kept->body, "");
}

TEST(SaveSignature, RefusalsChangeNothingAndWakeNothing) {
    SignatureHarness h;
    // Both accounts start with a default, so a refused save that had already cleared a mark would
    // be noticed after the loop.
    auto mine = h.save("s1", "acc", true);
    ASSERT_TRUE(mine.ok());
    ASSERT_TRUE(h.save("t1", "acc2", true).ok());
    (void)h.woke();
    struct Case {
        const char* what;
        std::string id, account;
        const char* error_starts;
    } cases[] = {
        {"an id stored under another account", "s1", "acc2", "not found: "},
        {"an account that does not exist", "new", "ghost", "database: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each refused save asks for the default mark and a new name, so a partial write would
        // show as a renamed row or a moved mark.
        auto refused = h.save(c.id, c.account, true, 0, "stolen");
        ASSERT_FALSE(refused.ok());
        // rfind with position 0 can match only at the start, so this tests the prefix without
        // searching the rest of the text.
        EXPECT_EQ(refused.error().text().rfind(c.error_starts, 0), 0u) << refused.error().text();
        EXPECT_FALSE(h.woke());
    }
    EXPECT_EQ(h.list("acc"), std::vector<Signature>{*mine});
    // The first case aimed a default at acc2, so t1 keeping the mark shows that the refusal came
    // before any lasting change.
    EXPECT_EQ(h.default_id("acc2"), "t1");
    EXPECT_TRUE(h.list("ghost").empty());
}

TEST(DefaultSignature, MovesWithinTheAccountOnly) {
    SignatureHarness h;
    // The creation times run against the order of saving: a is 300, b is 100, c is 200. The
    // expected b, c, a is then neither insertion order nor id order; b leads as the default, and c
    // is older than a.
    ASSERT_TRUE(h.save("a", "acc", false, 300).ok());
    ASSERT_TRUE(h.save("b", "acc", true, 100).ok());
    ASSERT_TRUE(h.save("c", "acc", false, 200).ok());
    ASSERT_TRUE(h.save("x", "acc2", true).ok());
    auto ids = [&](const std::string& account) {
        std::vector<std::string> out;
        for (const auto& s : h.list(account)) out.push_back(s.id);
        return out;
    };
    // The default first, then the oldest.
    EXPECT_EQ(ids("acc"), (std::vector<std::string>{"b", "c", "a"}));

    // Marking a must take the mark from b in the same account. The default x in acc2 shows that
    // the clearing stops at the account.
    ASSERT_TRUE(h.save("a", "acc", true, 300).ok());
    EXPECT_EQ(h.default_id("acc"), "a");
    EXPECT_EQ(h.default_id("acc2"), "x");

    (void)h.woke();
    ASSERT_TRUE(h.run(set_default_signature_body(h.env, "acc", "c")).ok());
    EXPECT_TRUE(h.woke());
    EXPECT_EQ(h.default_id("acc"), "c");

    // Unknown, or another account's: the not-found error, the mark stays.
    for (const char* id : {"nope", "x"}) {
        SCOPED_TRACE(id);
        // The id x does exist, but under acc2. A lookup by id alone would accept it and give acc a
        // default it does not own.
        auto refused = h.run(set_default_signature_body(h.env, "acc", id));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text().rfind("not found: ", 0), 0u) << refused.error().text();
        EXPECT_FALSE(h.woke());
        EXPECT_EQ(h.default_id("acc"), "c");
        EXPECT_EQ(h.default_id("acc2"), "x");
    }

    // Saving the default unmarked leaves none; nothing is promoted.
    ASSERT_TRUE(h.save("c", "acc", false, 200).ok());
    EXPECT_EQ(h.default_id("acc"), std::nullopt);
    EXPECT_EQ(h.list("acc").size(), 3u);

    ASSERT_TRUE(h.run(set_default_signature_body(h.env, "acc", "b")).ok());
    // Deletion takes only the signature id. Removing the marked row leaves the account with no
    // default, just as saving it unmarked does.
    ASSERT_TRUE(h.run(delete_signature_body(h.env, "b")).ok());
    EXPECT_TRUE(h.woke());
    EXPECT_EQ(h.default_id("acc"), std::nullopt);
    EXPECT_EQ(ids("acc"), (std::vector<std::string>{"c", "a"}));
    // Deleting an id that was never stored succeeds, whereas choosing such an id as default is an
    // error.
    EXPECT_TRUE(h.run(delete_signature_body(h.env, "never-was")).ok());
}

}  // namespace
}  // namespace velta::commands
