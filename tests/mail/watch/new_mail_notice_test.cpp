// Muted conversations, the archive preference and the notified-UID marker,
// read from the stored preferences and settings.
#include <gtest/gtest.h>

#include "mail/watch/new_mail_notice.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"

namespace velta::mail {
namespace {

// The directory is declared before the database, so on destruction the database handle is released
// first and the directory goes after it.
struct Prefs {
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());
    // A failed ASSERT returns from this helper alone. The failure is recorded, but the calling
    // test runs on.
    void set(const std::string& json) { ASSERT_TRUE(storage::db_set_setting(*db, "prefs", json).ok()); }
};

EmailSummary summary(std::optional<std::string> id, std::optional<std::string> reply, std::vector<std::string> refs) {
    EmailSummary s;
    s.uid = 7;
    s.message_id = std::move(id);
    s.in_reply_to = std::move(reply);
    s.references = std::move(refs);
    return s;
}

TEST(MutedThreads, MatchedOnNormalisedIdsOfTheMessageItsReplyAndItsReferences) {
    Prefs p;
    // Five entries leave two ids: the angle brackets and the surrounding blanks are stripped,
    // while the empty string, the number and the object are dropped without spoiling the rest of
    // the list.
    p.set(R"({"mutedThreads":["<root@x>", "  plain@x ", "", 5, {"a":1}]})");
    const MutedSet muted = load_muted_threads(*p.db);
    EXPECT_EQ(muted, (MutedSet{"root@x", "plain@x"})) << "only non-empty strings count";
    const struct {
        const char* what;
        EmailSummary s;
        bool muted;
    } cases[] = {
        {"its own id, no thread headers", summary("<root@x>", {}, {}), true},
        {"a reply", summary("<r@x>", "<plain@x>", {}), true},
        {"deep in the references", summary("<r@x>", "<other@x>", {"<a@x>", "root@x"}), true},
        {"another conversation", summary("<r@x>", "<other@x>", {"<a@x>"}), false},
        {"no ids at all", summary({}, {}, {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(muted_threads_contains(muted, c.s), c.muted);
    }
    // This message matched in the first case above, so the empty set alone decides the result
    // here.
    EXPECT_FALSE(muted_threads_contains(MutedSet{}, summary("<root@x>", {}, {})));
}

TEST(MutedThreads, OnlyABooleanTrueArchivesAndBrokenPreferencesMuteNothing) {
    // The text "true" does not count as the boolean, and a string in place of the array mutes
    // nothing, even if it looks like an id. Text that is not JSON reads like empty preferences.
    const struct {
        const char* prefs;
        bool archive;
        std::size_t muted;
    } cases[] = {
        {R"({"mutedArchive":true,"mutedThreads":["a@x"]})", true, 1},
        {R"({"mutedArchive":"true"})", false, 0},
        {R"({"mutedThreads":"a@x"})", false, 0},
        {R"(not json)", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefs);
        // A fresh database for each case keeps one row's preferences from answering for the next.
        Prefs p;
        p.set(c.prefs);
        EXPECT_EQ(muted_archive_enabled(*p.db), c.archive);
        EXPECT_EQ(load_muted_threads(*p.db).size(), c.muted);
    }
    // Here the setting was never stored, which is a different path from a stored value that cannot
    // be read.
    Prefs none;
    EXPECT_FALSE(muted_archive_enabled(*none.db));
    EXPECT_TRUE(load_muted_threads(*none.db).empty());
}

TEST(NotifiedUidMarker, OnlyMovesUpAndReplacesWhatIsNotANumber) {
    // A stored 120 survives a batch that ends at 118, so an older batch cannot lower the marker.
    // 99999999999 does not fit into 32 bits (the maximum is 4294967295), so it counts as not a
    // number and gives way to 5, although it looks larger.
    const struct {
        std::optional<std::string> stored;
        std::uint32_t batch_end;
        std::string expected;
    } cases[] = {
        {std::nullopt, 118, "118"}, {"120", 118, "120"}, {"+120", 121, "121"},
        {"abc", 118, "118"},        {"120", 120, "120"}, {"99999999999", 5, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        Prefs p;
        // Without a stored value the key stays absent, so the marker call has to create it.
        if (c.stored) { ASSERT_TRUE(storage::db_set_setting(*p.db, "notified_uid:acc", *c.stored).ok()); }
        notified_uid_marker(*p.db, "acc", c.batch_end);
        auto v = storage::db_get_setting(*p.db, "notified_uid:acc");
        // Two layers are checked: the read must succeed, and the setting must exist. Only then is
        // the double dereference below valid.
        ASSERT_TRUE(v.ok() && *v);
        EXPECT_EQ(**v, c.expected);
    }
}

}  // namespace
}  // namespace velta::mail
