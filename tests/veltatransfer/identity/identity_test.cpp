// Transfer identities: rebuilt from seeds to the independently computed
// fingerprints, generated with a trimmed lower-case address, moved as
// seeds, read from the store and found by exact fingerprint.

#include <gtest/gtest.h>

#include "json/convert.h"
#include "storage/db/vltr_identities.h"
#include "storage/storage_test_support.h"
#include "support/manual_clock.h"
#include "veltatransfer/identity/base64_text.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

using transfer_test::fixed;
using transfer_test::in_each_language;
using transfer_test::vectors;

// All identities built here share the same four key seeds; only the address and the creation time
// vary. A difference between two fingerprints in these tests therefore comes from the address,
// never from the keys.
VltrIdentity vector_identity(std::string email, std::string created = "2025-01-02T03:04:05+00:00") {
    const auto& v = vectors()["identity"];
    return VltrIdentity::from_seeds(std::move(email), std::move(created), fixed<32>(v["x25519Secret"]),
                                    fixed<64>(v["mlkemSeed"]), fixed<32>(v["ed25519Seed"]), fixed<32>(v["mldsaSeed"]));
}

TEST(TransferIdentity, FingerprintsMatchTheIndependentLayout) {
    const auto& v = vectors()["identity"];
    const VltrIdentity mixed = vector_identity("Alice@Example.ORG");
    EXPECT_EQ(mixed.email, "Alice@Example.ORG");  // kept as given
    EXPECT_EQ(vltr_identity_fingerprint(mixed), v["fingerprint"]);
    // The second fingerprint is taken over the keys without the address, which is why `other`,
    // below, must give the same value under another address.
    EXPECT_EQ(vltr_account_key_fingerprint(mixed), v["accountKeyFingerprint"]);
    // Letter case does not change the fingerprint; white space and another
    // address do, while the account key stays the keys' alone.
    EXPECT_EQ(vltr_identity_fingerprint(vector_identity("alice@example.org")), v["fingerprint"]);
    // from_seeds does not trim, and the fingerprint folds only letter case, so one leading space
    // is enough to change it. Addresses have to be cleaned before they get here, as generate does.
    const VltrIdentity spaced = vector_identity(" alice@example.org");
    const VltrIdentity other = vector_identity("bob@example.org");
    EXPECT_NE(vltr_identity_fingerprint(spaced), v["fingerprint"]);
    EXPECT_NE(vltr_identity_fingerprint(other), v["fingerprint"]);
    EXPECT_EQ(vltr_account_key_fingerprint(other), v["accountKeyFingerprint"]);
    // Full Unicode lower case, final sigma included.
    EXPECT_EQ(vltr_identity_fingerprint(vector_identity("Élise@x")), vltr_identity_fingerprint(vector_identity("élise@x")));
    // Lower-casing letter by letter would turn the last capital sigma into σ. The expected address
    // ends in ς, so the two match only if the position at the end of the word is taken into
    // account.
    EXPECT_EQ(vltr_identity_fingerprint(vector_identity("ΟΔΟΣ@x")), vltr_identity_fingerprint(vector_identity("οδος@x")));
    // An empty address gives an input as long as the account key's, but not the same.
    EXPECT_NE(vltr_identity_fingerprint(vector_identity("")), vltr_account_key_fingerprint(mixed));
}

TEST(TransferIdentity, FingerprintText) {
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_EQ(format_fingerprint_groups(bytes), "0000 0000 0000 0000 0000 0000 0000 0000");
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    // Sixteen bytes give 32 upper-case digits in eight groups of four. Seven single spaces
    // separate them, none at the end, hence 32 + 7 = 39 characters.
    EXPECT_EQ(format_fingerprint_groups(bytes), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F");
    // The byte 0x0a must print as "0A", not "A"; a lost leading zero would shift every later
    // group.
    bytes[0] = 0x0a;
    bytes[1] = 0xbc;
    EXPECT_EQ(format_fingerprint_groups(bytes).substr(0, 5), "0ABC ");
    const std::string fp = vltr_identity_fingerprint(vector_identity("a@x"));
    EXPECT_EQ(fp.size(), 39u);
    EXPECT_EQ(fp.find_first_not_of("0123456789ABCDEF "), std::string::npos);
}

TEST(TransferIdentity, GeneratedWithTrimmedLowerCaseAddressAndCreationTime) {
    velta::test::ManualClock clock;
    // The half second shows that fractions of a second reach the creation time.
    clock.set_system_now(SystemTime(std::chrono::seconds(1767225600)) + std::chrono::milliseconds(500));
    const VltrIdentity id = VltrIdentity::generate("  Alice@Example.ORG\n", clock);
    // Unlike from_seeds, which keeps the address as given, generate strips the outer white space,
    // newline included, and lowers the case before storing it.
    EXPECT_EQ(id.email, "alice@example.org");
    EXPECT_EQ(id.created_at, "2026-01-01T00:00:00.500+00:00");
    // These are the fixed public key sizes of ML-KEM-768 and ML-DSA-65.
    EXPECT_EQ(id.mlkem_public.size(), 1184u);
    EXPECT_EQ(id.mldsa_public.size(), 1952u);
    // The public keys are the seeds' own.
    const VltrIdentity rebuilt = VltrIdentity::from_seeds(id.email, id.created_at, id.x25519_secret.span(),
                                                          id.mlkem_seed.span(), id.ed25519_seed.span(), id.mldsa_seed.span());
    // Address, creation time and the four seeds are enough to rebuild the identity, so the public
    // keys need not be moved or stored with them.
    EXPECT_EQ(vltr_identity_fingerprint(rebuilt), vltr_identity_fingerprint(id));
    // The same address with the same clock still gives new keys, and so another fingerprint.
    EXPECT_NE(vltr_identity_fingerprint(VltrIdentity::generate("alice@example.org", clock)), vltr_identity_fingerprint(id));

    using std::chrono::nanoseconds;
    const SystemTime base(std::chrono::seconds(1767225600));
    // The fraction takes 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 120 ms
    // prints as .120, one microsecond needs six digits, and 123456700 ns needs all nine because
    // 700 ns remain after the microseconds.
    const std::vector<std::pair<nanoseconds, std::string>> times = {
        {nanoseconds(0), "2026-01-01T00:00:00+00:00"},
        {nanoseconds(120'000'000), "2026-01-01T00:00:00.120+00:00"},
        {nanoseconds(1'000), "2026-01-01T00:00:00.000001+00:00"},
        {nanoseconds(123'456'700), "2026-01-01T00:00:00.123456700+00:00"},
    };
    // Adding nanoseconds may yield a time point with a finer tick than SystemTime, so the sum is
    // cast back to the type the function takes.
    for (const auto& [offset, want] : times)
        EXPECT_EQ(rfc3339_creation_time(std::chrono::time_point_cast<SystemTime::duration>(base + offset)), want);
}

TEST(TransferIdentity, SeedFormRoundTripAndWrongWidths) {
    const VltrIdentity id = vector_identity("Alice@Example.ORG");
    const IdentitySeeds seeds = id.to_seeds();
    EXPECT_EQ(seeds.mlkem.size(), 64u);
    auto back = identity_from_seeds(seeds);
    ASSERT_TRUE(back.ok());
    // The seed form keeps the address with its capitals and the creation time, so both
    // fingerprints and the time must survive the round trip.
    EXPECT_EQ(vltr_identity_fingerprint(*back), vltr_identity_fingerprint(id));
    EXPECT_EQ(vltr_account_key_fingerprint(*back), vltr_account_key_fingerprint(id));
    EXPECT_EQ(back->created_at, id.created_at);
    // Other devices read the seeds as arrays of numbers, in this key order.
    const std::string written = json::to_text(seeds);
    // The prefix fixes the key names, their order, and that bytes are written as decimal numbers
    // rather than base64 text. Changing any of these breaks exchange with devices that already
    // read this form.
    EXPECT_TRUE(written.starts_with(R"({"email":"Alice@Example.ORG","createdAt":"2025-01-02T03:04:05+00:00","x25519":[1,30,)"))
        << written;
    auto reread = json::from_text<IdentitySeeds>(written);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(*reread, seeds);

    // Four copies, each with one seed damaged: x25519 has 0 bytes, mlkem 63 instead of 64, ed25519
    // 33 instead of 32, and mldsa 31 instead of 32. Empty, short and long seeds must all be
    // refused.
    std::vector<IdentitySeeds> damaged(4, seeds);
    damaged[0].x25519.clear();
    damaged[1].mlkem.pop_back();
    damaged[2].ed25519.push_back(0);
    damaged[3].mldsa.resize(31);
    // The text is the same for all four, so it does not tell which seed was wrong.
    for (const auto& d : damaged)
        EXPECT_EQ(in_each_language([&] { return identity_from_seeds(d).error().text(); }),
                  (std::vector<std::string>{"parse: graine de clé de taille invalide", "parse: key seed of invalid size",
                                            "parse: Schlüssel-Seed mit ungültiger Größe"}));
}

TEST(TransferBase64, StrictReadingWithDescriptions) {
    // The table below compares whole messages, and their first words are translated.
    set_ui_language(UiLanguage::English);
    // White space around the text is dropped before decoding; the table below shows that a newline
    // inside it is refused.
    auto abc = decode_base64_text("  QUJD\n");
    ASSERT_TRUE(abc.ok());
    EXPECT_EQ(*abc, (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    // U+3000 is the ideographic space, so trimming follows Unicode white space, not just ASCII.
    // What remains is empty, and that decodes to zero bytes without an error.
    EXPECT_TRUE(decode_base64_text("\u3000")->empty());
    // Symbols are reported by byte value and offset: the newline is 10 at offset 4. In "QR==" the
    // R stands for 17, binary 010001, and its last four bits do not fit into the single output
    // byte, so it is refused rather than dropped. In "QUJ=" the J stands for 9, binary 001001,
    // with two such bits. Five symbols leave one over, which is too little for a byte.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUJD=", "Invalid padding"},
        {"QUJDR", "Invalid input length: 5"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"QU==QUJD", "Invalid symbol 61, offset 2."},
        {"QUJ-", "Invalid symbol 45, offset 3."},
    };
    for (const auto& [text, fault] : refused) {
        auto r = decode_base64_text(text);
        // A wrongly accepted text would have no error to read, so the test has to stop here.
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text(), "invalid base64: " + fault) << text;
    }
    EXPECT_EQ(in_each_language([] { return decode_base64_text("QQ").error().text(); }),
              (std::vector<std::string>{"base64 invalide: Invalid padding", "invalid base64: Invalid padding",
                                        "ungültiges Base64: Invalid padding"}));
    // The command arguments' form: invalid kind, German with a capital.
    EXPECT_EQ(in_each_language([] { return b64_decode_localized(" QQ ").error().text(); }),
              (std::vector<std::string>{"invalid: base64 invalide: Invalid padding", "invalid: invalid base64: Invalid padding",
                                        "invalid: Ungültiges Base64: Invalid padding"}));
    // This form trims the outer white space too; it differs from the other in the error's kind and
    // in the German capital.
    EXPECT_EQ(*b64_decode_localized(" QUJD\t"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
}

// Each test starts with a new, empty database.
class StoredIdentities : public ::testing::Test {
protected:
    void SetUp() override {
        db = storage::testing::open_or_die(dir.db());
        // A failed ASSERT in SetUp keeps the test body from running, so the bodies can use the
        // pointer without checking it again.
        ASSERT_TRUE(db);
    }
    // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
    // on.
    void save(const VltrIdentity& id) { ASSERT_TRUE(storage::db_save_vltr_identity(*db, vltr_identity_key_record(id)).ok()); }
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db;
};

TEST_F(StoredIdentities, LoadedOldestFirstAndFoundByExactFingerprint) {
    // An empty store is a success with an empty list.
    EXPECT_TRUE(load_vltr_identities(*db)->empty());
    // The newer identity is saved first, so the expected order cannot come from the order of
    // insertion.
    const VltrIdentity newer = vector_identity("new@x", "2025-06-01T00:00:00+00:00");
    const VltrIdentity older = vector_identity("Old@X", "2024-06-01T00:00:00+00:00");
    save(newer);
    save(older);
    auto loaded = load_vltr_identities(*db);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->size(), 2u);
    // The address comes back with its capitals; storing does not lower the case.
    EXPECT_EQ((*loaded)[0].email, "Old@X");
    EXPECT_EQ((*loaded)[1].created_at, "2025-06-01T00:00:00+00:00");
    EXPECT_EQ(vltr_identity_fingerprint((*loaded)[0]), vltr_identity_fingerprint(older));

    const std::string fp = vltr_identity_fingerprint(newer);
    auto found = find_vltr_identity(*db, fp);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->email, "new@x");
    // The comparison is exact, so the lower-case form must not be found. This proves something
    // only while the fingerprint holds a letter from A to F, and the fixed seeds keep it the same
    // on each run.
    std::string lower = fp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The list is moved into the call, so `loaded` must not be read after this; the checks that
    // follow use their own input.
    EXPECT_FALSE(find_identity_by_fingerprint(std::move(*loaded), lower));
    EXPECT_FALSE(find_identity_by_fingerprint({}, fp));
    // The added space is neither trimmed nor hidden: the message repeats the text as it was asked
    // for, hence two spaces in the expected strings.
    EXPECT_EQ(in_each_language([&] { return find_vltr_identity(*db, fp + " ").error().text(); }),
              (std::vector<std::string>{"invalid: identité " + fp + "  introuvable", "invalid: identity " + fp + "  not found",
                                        "invalid: Identität " + fp + "  nicht gefunden"}));
}

TEST_F(StoredIdentities, KeyRecordHoldsTheSeedsAndTheFingerprint) {
    const VltrIdentity id = vector_identity("a@x");
    const storage::VltrIdentityRow row = vltr_identity_key_record(id);
    EXPECT_EQ(row.fingerprint, vltr_identity_fingerprint(id));
    EXPECT_EQ(row.created_at, id.created_at);
    // Compares byte by byte over the row's length, to show that the row carries the seeds
    // themselves and not something derived from them.
    EXPECT_TRUE(std::equal(row.mlkem_seed.begin(), row.mlkem_seed.end(), id.mlkem_seed.data()));
    EXPECT_TRUE(std::equal(row.mldsa_seed.begin(), row.mldsa_seed.end(), id.mldsa_seed.data()));
    const VltrIdentityView view = vltr_identity_view(id);
    // The row, the view and the bundle inside the view must name the identity by the same
    // fingerprint, because it is the key for finding and deleting; the keys-only one is kept apart
    // in key_fingerprint.
    EXPECT_EQ(view.fingerprint, row.fingerprint);
    EXPECT_EQ(view.key_fingerprint, vltr_account_key_fingerprint(id));
    EXPECT_EQ(view.bundle.fingerprint, row.fingerprint);
}

TEST_F(StoredIdentities, ASeedOfTheWrongWidthFailsTheLoadAndCanStillBeDeleted) {
    // The creation time is plain text here, and a bare year passes through saving and loading.
    const VltrIdentity good = vector_identity("good@x", "2024");
    const VltrIdentity bad = vector_identity("bad@x", "2025");
    save(good);
    save(bad);
    // Taken before the damage, because afterwards the identity can no longer be loaded to compute
    // it.
    const std::string bad_fp = vltr_identity_fingerprint(bad);
    storage::testing::with(*db, [&](storage::Connection& c) {
        // One byte less than the 64 that an mlkem seed needs, written straight into the table
        // because the normal way of saving starts from a whole identity.
        storage::testing::exec(c, "UPDATE vltr_identities SET mlkem_seed = zeroblob(63) WHERE email = 'bad@x'");
    });
    auto loaded = load_vltr_identities(*db);
    ASSERT_FALSE(loaded.ok());
    // A wrong width found in the store is reported as a database error, while the same fault in
    // received seeds gives a parse text.
    EXPECT_EQ(loaded.error().kind(), AppError::Kind::Database);
    // One bad row makes the lookup fail even for the good identity, so the way out is to delete
    // the bad row by its fingerprint.
    EXPECT_FALSE(find_vltr_identity(*db, vltr_identity_fingerprint(good)).ok());
    // The stored column still names the row.
    ASSERT_TRUE(storage::db_delete_vltr_identity(*db, bad_fp).ok());
    auto after = load_vltr_identities(*db);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->size(), 1u);
    // With the bad row gone, the load works again and the good identity is untouched.
    EXPECT_EQ(after->front().email, "good@x");
}

}  // namespace
}  // namespace velta::transfer
