// The two halves of the preferences: what the front end reads back and what each save
// leaves in the synced and the device-only setting.
#include "prefs/prefs_store.h"

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"

namespace velta::sync {
namespace {

using namespace storage::testing;

// Runs the preference functions against a real database in a temporary directory and compares what
// they store or merge as JSON text. A test fills the two settings either as raw text or through a
// save, then looks at them from three sides: the raw setting, the merged view and the device-only
// view. These steps share one open database, so a later step sees what an earlier one in the same
// test left behind. Googletest builds a new fixture object for each test, with its own directory
// and handle.
class PrefsStore : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_or_die(dir.db());
        // A fatal failure in SetUp makes googletest skip the test body, so no helper dereferences
        // a null db.
        ASSERT_TRUE(db);
    }
    void put(std::string_view key, std::string_view text) { ASSERT_TRUE(storage::db_set_setting(*db, key, text).ok()); }
    // A failed read also gives "<absent>", but the EXPECT has recorded the failure by then. ASSERT
    // cannot be used here, as it needs a function that returns void.
    std::string stored(std::string_view key) {
        auto v = storage::db_get_setting(*db, key);
        EXPECT_TRUE(v.ok());
        return v.ok() && *v ? **v : "<absent>";
    }
    // Having no preferences at all is a successful result and shows as "null". Expected texts list
    // their keys in sorted order, whatever order the input had.
    std::string effective() {
        auto r = load_effective_prefs(*db);
        EXPECT_TRUE(r.ok());
        return r.ok() && *r ? json::to_text(json::Value(**r)) : "null";
    }
    // Unlike the merged view this one has no "null" outcome: with nothing stored it is still an
    // object holding three empty lists.
    std::string local_view() {
        auto r = load_local_prefs(*db);
        EXPECT_TRUE(r.ok());
        return r.ok() ? json::to_text(json::Value(*r)) : "<error>";
    }
    // An empty or non-object local text reaches save_prefs_split as a null pointer, meaning the
    // caller named no device-only entries. The pointer goes into l, which therefore has to live
    // until the call returns.
    void save(std::string_view prefs, std::string_view local = "") {
        auto p = json::parse(prefs);
        ASSERT_TRUE(p.ok() && p->is_object());
        std::optional<json::Value> l;
        if (!local.empty()) l = *json::parse(local);
        ASSERT_TRUE(save_prefs_split(*db, p->as_object(), l && l->is_object() ? &l->as_object() : nullptr).ok());
    }
    // Declared before db: members are destroyed in reverse order, so the handle is released before
    // the directory object goes.
    TempDir dir;
    std::shared_ptr<storage::Db> db;
};

// One row of stored texts and the two views expected from them. An effective value of "null" is
// the text for no preferences, not a missing expectation.
struct ReadCase {
    const char* name;
    const char* prefs;  // nullptr: not stored
    const char* local;
    const char* effective;
    const char* local_view;
};

// The merged list is the synced list as it stands, followed by device-only entries not yet in it:
// ["t","t"] with ["u","u"] gives ["t","t","u"]. The device-only view drops what is synced too, so
// a.org in both halves leaves just b.org there. A mute time without its conversation in the list
// is dropped, which turns {"t1":2} into {}.
TEST_F(PrefsStore, ReadsTheEffectiveAndTheDeviceOnlyViews) {
    const ReadCase cases[] = {
        {"nothing stored", nullptr, nullptr, "null", R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":[]})"},
        {"only device-only entries", nullptr, R"({"blockedSenders":["s1"]})", R"({"blockedSenders":["s1"]})",
         R"({"blockedSenders":["s1"],"mutedThreads":[],"trustedDomains":[]})"},
        {"device-only mute times alone", nullptr, R"({"mutedSince":{"t1":2}})", "null",
         R"({"blockedSenders":[],"mutedSince":{},"mutedThreads":[],"trustedDomains":[]})"},
        {"entry in both halves", R"({"trustedDomains":["a.org"]})", R"({"trustedDomains":["a.org","b.org"]})",
         R"({"trustedDomains":["a.org","b.org"]})", R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":["b.org"]})"},
        {"synced mute time wins", R"({"mutedSince":{"t1":1}})", R"({"mutedThreads":["t1"],"mutedSince":{"t1":2}})",
         R"({"mutedSince":{"t1":1},"mutedThreads":["t1"]})",
         R"({"blockedSenders":[],"mutedSince":{"t1":2},"mutedThreads":["t1"],"trustedDomains":[]})"},
        {"prefs text is an array", "[1,2]", nullptr, "null", R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":[]})"},
        {"unreadable prefs text", "{oops", R"({"blockedSenders":["x"]})", R"({"blockedSenders":["x"]})",
         R"({"blockedSenders":["x"],"mutedThreads":[],"trustedDomains":[]})"},
        {"numbers kept only without device-only entries", R"({"blockedSenders":["a",1],"trustedDomains":["d",2]})",
         R"({"trustedDomains":["e"]})", R"({"blockedSenders":["a",1],"trustedDomains":["d","e"]})",
         R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":["e"]})"},
        {"repeats of the synced list stay", R"({"mutedThreads":["t","t"]})", R"({"mutedThreads":["u","u"]})",
         R"({"mutedThreads":["t","t","u"]})", R"({"blockedSenders":[],"mutedThreads":["u","u"],"trustedDomains":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty text is the cleared (absent) state of a setting.
        put(kPrefsSetting, c.prefs ? c.prefs : "");
        // Written even when the row has no text, since the rows share one database and the
        // previous row's value would still count.
        put(kPrefsLocalSetting, c.local ? c.local : "");
        EXPECT_EQ(effective(), c.effective);
        EXPECT_EQ(local_view(), c.local_view);
    }
}

TEST_F(PrefsStore, SavingSplitsTheListsBetweenTheHalves) {
    // Of the two senders, b is named as local and moves to the device half, while a stays synced.
    // labels is not one of the split lists and stays whole in the synced half.
    save(R"({"blockedSenders":["a","b"],"labels":[{"id":"l"}]})", R"({"blockedSenders":["b"]})");
    EXPECT_EQ(stored(kPrefsSetting), R"({"blockedSenders":["a"],"labels":[{"id":"l"}]})");
    EXPECT_EQ(stored(kPrefsLocalSetting), R"({"blockedSenders":["b"],"mutedThreads":[],"trustedDomains":[]})");
    EXPECT_EQ(effective(), R"({"blockedSenders":["a","b"],"labels":[{"id":"l"}]})");

    // Removed from the list: gone from both halves.
    save(R"({"blockedSenders":["a"]})");
    // No local object was passed; b is dropped because blockedSenders is present and no longer
    // lists it.
    EXPECT_EQ(stored(kPrefsSetting), R"({"blockedSenders":["a"]})");
    EXPECT_EQ(stored(kPrefsLocalSetting), R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":[]})");

    // Named as local but already synced: stays synced; named but not listed: dropped.
    save(R"({"blockedSenders":["a"]})", R"({"blockedSenders":["a","z"]})");
    EXPECT_EQ(stored(kPrefsSetting), R"({"blockedSenders":["a"]})");
    EXPECT_EQ(stored(kPrefsLocalSetting), R"({"blockedSenders":[],"mutedThreads":[],"trustedDomains":[]})");
}

// Each mute time is stored in the half that holds its conversation: t2 is device-only, so its 20
// goes there and t1's 10 stays synced.
TEST_F(PrefsStore, MuteTimesFollowTheirConversationAndMissingListsKeepDeviceEntries) {
    save(R"({"mutedThreads":["t1","t2"],"mutedSince":{"t1":10,"t2":20},"trustedDomains":["d.org","e.org"]})",
         R"({"mutedThreads":["t2"],"trustedDomains":["e.org"]})");
    EXPECT_EQ(stored(kPrefsSetting), R"({"mutedSince":{"t1":10},"mutedThreads":["t1"],"trustedDomains":["d.org"]})");
    EXPECT_EQ(stored(kPrefsLocalSetting),
              R"({"blockedSenders":[],"mutedSince":{"t2":20},"mutedThreads":["t2"],"trustedDomains":["e.org"]})");

    // No trustedDomains member: it leaves the synced half, the device-only domain stays.
    save(R"({"mutedThreads":["t1","t2"],"mutedSince":{"t1":10,"t2":20}})");
    // This save names no local entries, yet t2 stays out of the synced half, because the previous
    // save had left it in the device-only one.
    EXPECT_EQ(stored(kPrefsSetting), R"({"mutedSince":{"t1":10},"mutedThreads":["t1"]})");
    EXPECT_EQ(effective(), R"({"mutedSince":{"t1":10,"t2":20},"mutedThreads":["t1","t2"],"trustedDomains":["e.org"]})");
}

// The text follows the language set just before it, while the "invalid: " prefix is the same in
// both. The test leaves French selected when it ends.
TEST(PrefsErrors, ANonObjectIsRefusedInTheUiLanguage) {
    set_ui_language(UiLanguage::English);
    EXPECT_EQ(prefs_object_expected().text(), "invalid: settings: object expected");
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(prefs_object_expected().text(), "invalid: Einstellungen: Objekt erwartet");
    set_ui_language(UiLanguage::French);
}

}  // namespace
}  // namespace velta::sync
