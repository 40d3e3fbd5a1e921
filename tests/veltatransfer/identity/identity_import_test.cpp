// Identities received in a key backup: only new fingerprints are stored and
// counted, a bad seed ends the import after what came before it, and an
// unreadable backup is refused in the UI language.

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "json/convert.h"
#include "storage/db/vltr_identities.h"
#include "storage/storage_test_support.h"
#include "support/manual_clock.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_import.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

std::vector<std::uint8_t> import_text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The language is process-wide state, so each test runs in English and puts back what it found.
// Every test also gets its own directory and database, which is why no stored identity leaks from
// one test into the next.
class IdentityImport : public ::testing::Test {
protected:
    void SetUp() override {
        db = storage::testing::open_or_die(dir.db());
        set_ui_language(UiLanguage::English);
    }
    void TearDown() override { set_ui_language(saved); }
    // Returns fingerprints in the order the store lists them. A caller that expects more than one
    // sorts both sides first.
    std::vector<std::string> stored_fingerprints() {
        std::vector<std::string> out;
        auto rows = storage::db_list_vltr_identities(*db);
        EXPECT_TRUE(rows.ok());
        for (auto& r : *rows) out.push_back(r.fingerprint);
        return out;
    }
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db;
    test::ManualClock clock;
    // Read while the fixture is constructed, before SetUp switches to English, so TearDown
    // restores the earlier language.
    UiLanguage saved = ui_language();
};

TEST_F(IdentityImport, StoresOnlyNewFingerprints) {
    const VltrIdentity here = VltrIdentity::generate("here@example.org", clock);
    const VltrIdentity first = VltrIdentity::generate("first@example.org", clock);
    const VltrIdentity second = VltrIdentity::generate("second@example.org", clock);
    ASSERT_TRUE(storage::db_save_vltr_identity(*db, vltr_identity_key_record(here)).ok());

    // Mixes the cases in one payload: two new identities, one stored beforehand, and a repeat of
    // the first. The repeat can only be noticed if the import also checks against what it stored
    // itself.
    const BackupPayload payload{{first.to_seeds(), here.to_seeds(), second.to_seeds(), first.to_seeds()}};
    auto count = import_identity_seeds(*db, import_text_bytes(json::to_text(payload)));
    ASSERT_TRUE(count.ok()) << count.error().text();
    // Of the four entries, `here` was already stored and the second `first` is a repeat, so 4 - 2
    // = 2.
    EXPECT_EQ(*count, 2);
    auto stored = stored_fingerprints();
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> want = {vltr_identity_fingerprint(here), vltr_identity_fingerprint(first),
                                     vltr_identity_fingerprint(second)};
    // The keys are freshly generated, so the order of the fingerprints changes from run to run and
    // both lists must be sorted.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(stored, want);

    // Again: nothing new.
    auto again = import_identity_seeds(*db, import_text_bytes(json::to_text(payload)));
    ASSERT_TRUE(again.ok());
    // An import that adds nothing is a success with count 0, not an error.
    EXPECT_EQ(*again, 0);
}

TEST_F(IdentityImport, FirstFailureEndsTheImport) {
    const VltrIdentity first = VltrIdentity::generate("first@example.org", clock);
    const VltrIdentity last = VltrIdentity::generate("last@example.org", clock);
    IdentitySeeds short_seed = last.to_seeds();
    // Leaves 31 of the 32 bytes. The seeds travel as JSON arrays, so the wrong width survives the
    // text form and reaches the import.
    short_seed.x25519.pop_back();
    // The entry after the bad one is valid on purpose: if the import skipped bad entries instead
    // of stopping, `last` would show up in the store.
    const BackupPayload payload{{first.to_seeds(), short_seed, last.to_seeds()}};
    auto failed = import_identity_seeds(*db, import_text_bytes(json::to_text(payload)));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "parse: key seed of invalid size");
    // What was stored before the failure stays; the import is not rolled back as a whole.
    EXPECT_EQ(stored_fingerprints(), std::vector<std::string>{vltr_identity_fingerprint(first)});

    const auto texts = transfer_test::in_each_language(
        [&] { return import_identity_seeds(*db, import_text_bytes(R"({"identities":[]} x)")).error().text(); });
    ASSERT_EQ(texts.size(), 3u);
    // rfind with start 0 tests for a prefix. The rest of the parser's message is left open and
    // printed only on failure.
    EXPECT_EQ(texts[0].rfind("parse: copie de la clé : trailing characters", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("parse: key copy: trailing characters", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2].rfind("parse: Schlüsselkopie: trailing characters", 0), 0u) << texts[2];
    auto missing = import_identity_seeds(*db, import_text_bytes("{}"));
    ASSERT_FALSE(missing.ok());
    // Only the field name part is searched for, so this check does not depend on the translated
    // prefix.
    EXPECT_NE(missing.error().text().find("missing field `identities`"), std::string::npos);
}

}  // namespace
}  // namespace velta::transfer
