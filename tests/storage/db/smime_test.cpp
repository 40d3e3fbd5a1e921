// Certificate facts, the user's identities and correspondents' certificates.
#include <gtest/gtest.h>
#include <cctype>

#include "mail/security/certificate.h"
#include "mail/security/peer_certificates.h"
#include "storage/db/smime.h"
#include "feature_fixture.h"
#include "test_certificates.h"

namespace velta::storage {
namespace {

using namespace testing;
using Smime = FeatureTables;

// Lies inside the window make_cert gives by default (1'600'000'000 to 1'900'000'000) and after the
// later start date used in LookupBoundsAndOrder, so a certificate is valid at kNow unless a test
// asks otherwise.
constexpr std::int64_t kNow = 1'700'000'000;

// Sets just the four fields these tests vary and leaves the rest of SignatureCheck at its
// defaults. An empty cert stands for a signature that came without its certificate.
SignatureCheck check(Scheme scheme, SigStatus status, bool partial, std::optional<Bytes> cert) {
    SignatureCheck c;
    c.scheme = scheme;
    c.status = status;
    c.partial = partial;
    c.signer_cert = std::move(cert);
    return c;
}
SignatureCheck verified(Bytes cert) { return check(Scheme::Smime, SigStatus::Verified, false, std::move(cert)); }

TEST(CertificateFacts, AddressesValidityAndRsaUse) {
    auto der = make_cert({.sans = {"Bob@X.org", "bob@x.org", "other@y.org"}, .subject_email = "Boss@Z.org"});
    // Alternative names win over the subject's emailAddress; each is trimmed and lowered, none merged.
    EXPECT_EQ(mail::certificate_email_addresses(der),
              (std::vector<std::string>{"bob@x.org", "bob@x.org", "other@y.org"}));
    // With no alternative names the subject's emailAddress is the fallback, lowered in the same
    // way.
    EXPECT_EQ(mail::certificate_email_addresses(make_cert({.subject_email = "Boss@Z.org"})),
              (std::vector<std::string>{"boss@z.org"}));
    EXPECT_EQ(mail::certificate_validity(der), (std::pair<std::int64_t, std::int64_t>{1'600'000'000, 1'900'000'000}));
    const std::string fp = mail::certificate_fingerprint_hex(der);
    // 32 bytes give 64 hex digits and 31 separators between them: 95 characters.
    ASSERT_EQ(fp.size(), 95u);
    // Every third character, at indexes 2, 5, 8 and so on, must be a colon. The others must be hex
    // digits, and since isxdigit also accepts lower case, islower rules that out. The cast keeps a
    // negative char from being passed to isxdigit.
    for (std::size_t i = 0; i < fp.size(); ++i)
        EXPECT_TRUE(i % 3 == 2 ? fp[i] == ':' : std::isxdigit(static_cast<unsigned char>(fp[i])) && !std::islower(fp[i])) << fp;
    // Bytes that don't parse as a certificate yield an empty list.
    EXPECT_TRUE(mail::certificate_email_addresses(Bytes{1, 2, 3}).empty());
    EXPECT_EQ(mail::normalize_address("  Bob B <Bob@X.Org> "), "bob@x.org");

    struct Case { const char* name; CertSpec cert; std::int64_t at; bool usable; };
    // An absent key usage allows encryption ("rsa"), but one that is present must include
    // keyEncipherment. The start of validity is inclusive: 1'600'000'000 passes and one second
    // earlier fails.
    const Case cases[] = {
        {"rsa", {}, kNow, true},
        {"ec", {.rsa = false}, kNow, false},
        {"signing only", {.key_usage = "digitalSignature"}, kNow, false},
        {"with encipherment", {.key_usage = "digitalSignature,keyEncipherment"}, kNow, true},
        {"at not_before", {}, 1'600'000'000, true},
        {"before", {}, 1'599'999'999, false},
        {"after", {}, 1'900'000'001, false},
    };
    for (const Case& k : cases) EXPECT_EQ(mail::smime_certificate_has_rsa_key(make_cert(k.cert), k.at), k.usable) << k.name;
}

// The fingerprints here are plain labels, not computed from the certificates, so the sort order
// can be chosen by hand. Four saves leave three rows, because the second "bb" replaces the first.
TEST_F(Smime, Identities) {
    auto c1 = make_cert({.serial = 1});
    auto c2 = make_cert({.serial = 2});
    ASSERT_TRUE(db_save_smime_identity(*db, "ff", c1, SecretBytes(Bytes{1}), 10).ok());
    ASSERT_TRUE(db_save_smime_identity(*db, "aa", c2, SecretBytes(Bytes{2}), 10).ok());
    ASSERT_TRUE(db_save_smime_identity(*db, "bb", c2, SecretBytes(Bytes{3}), 5).ok());
    // Replaces certificate, key and time together. With time 20 "bb" moves to the front; had it
    // kept 5 it would come last, after "aa" and "ff" at 10.
    ASSERT_TRUE(db_save_smime_identity(*db, "bb", c1, SecretBytes(Bytes{4}), 20).ok());  // re-import
    auto ids = *db_list_smime_identities(*db);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(ids[0].key_pkcs8.bytes().begin(), ids[0].key_pkcs8.bytes().end()), Bytes{4});
    EXPECT_EQ(ids[1].cert, c2);  // equal times: ascending fingerprint
    EXPECT_EQ(ids[2].cert, c1);
    EXPECT_EQ(*db_list_smime_identity_certs(*db), (std::vector<Bytes>{c1, c2, c1}));
    // Deleting tells whether a row was there, so repeating it answers false and is not an error.
    EXPECT_TRUE(*db_delete_smime_identity(*db, "aa"));
    EXPECT_FALSE(*db_delete_smime_identity(*db, "aa"));
    EXPECT_EQ(count("SELECT count(*) FROM smime_identities"), 2);
}

// The cases share one table and just the last one may store, so the single row counted after the
// loop also shows that no refused case left anything behind.
TEST_F(Smime, PeerCertificatesAreKeptForTheSenderOnly) {
    auto cert = make_cert({.sans = {"bob@x.org", "alice@y.org"}});
    struct Case { const char* name; SignatureCheck check; std::optional<std::string> sender; bool stored; };
    // Each refused case departs from the accepted one in a single condition, so a failure points
    // at the check that was lost. The accepted sender carries a display name and capitals, to show
    // it is normalized before being compared with the certificate's addresses.
    const Case cases[] = {
        {"partial", check(Scheme::Smime, SigStatus::Verified, true, cert), "bob@x.org", false},
        {"unverifiable", check(Scheme::Smime, SigStatus::Unverifiable, false, cert), "bob@x.org", false},
        {"invalid", check(Scheme::Smime, SigStatus::Invalid, false, cert), "bob@x.org", false},
        {"openpgp", check(Scheme::Openpgp, SigStatus::Verified, false, cert), "bob@x.org", false},
        {"no certificate", check(Scheme::Smime, SigStatus::Verified, false, std::nullopt), "bob@x.org", false},
        {"ec key", verified(make_cert({.sans = {"bob@x.org"}, .rsa = false})), "bob@x.org", false},
        {"no encipherment", verified(make_cert({.sans = {"bob@x.org"}, .key_usage = "digitalSignature"})), "bob@x.org", false},
        {"sender not named", verified(cert), "eve@z.org", false},
        {"no sender", verified(cert), std::nullopt, false},
        {"sender named", verified(cert), "Bob <BOB@x.org>", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The result is dereferenced in the refused cases too: declining a certificate is a
        // successful answer of false, not an error.
        EXPECT_EQ(*mail::db_upsert_smime_peer_cert(*db, k.check, k.sender, kNow), k.stored);
    }
    // Stored under the colon form of the fingerprint.
    EXPECT_EQ(text("SELECT fingerprint FROM smime_peer_certs"), mail::certificate_fingerprint_hex(cert));
    EXPECT_EQ(text("SELECT fingerprint FROM smime_peer_certs").size(), 95u);
    // One row, for the address the signed mail came from; not for alice.
    EXPECT_EQ(count("SELECT count(*) FROM smime_peer_certs"), 1);
    EXPECT_EQ(text("SELECT email FROM smime_peer_certs"), "bob@x.org");
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "alice@y.org", kNow), std::nullopt);
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "  BOB@X.ORG ", kNow), cert);

    // seen_at only moves forward.
    ASSERT_TRUE(*mail::db_upsert_smime_peer_cert(*db, verified(cert), "bob@x.org", kNow - 50));
    // The older sighting still answers true, as the certificate is on file, but leaves the time at
    // kNow.
    EXPECT_EQ(count("SELECT seen_at FROM smime_peer_certs"), kNow);
    ASSERT_TRUE(*mail::db_upsert_smime_peer_cert(*db, verified(cert), "bob@x.org", kNow + 50));
    EXPECT_EQ(count("SELECT seen_at FROM smime_peer_certs"), kNow + 50);

    // Alice signing with the same certificate gets her own row.
    ASSERT_TRUE(*mail::db_upsert_smime_peer_cert(*db, verified(cert), "alice@y.org", kNow));
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "alice@y.org", kNow), cert);
}

// Both certificates end at 1'900'000'000 but start at different times. Among those valid at the
// asked moment the latest start wins: at kNow that is late, at 1'600'000'000 only early has begun.
// Both ends of the window are inclusive, so 1'900'000'000 still finds late and one second more
// finds nothing.
TEST_F(Smime, LookupBoundsAndOrder) {
    auto early = make_cert({.sans = {"b@x.org"}, .not_before = 1'600'000'000, .serial = 1});
    auto late = make_cert({.sans = {"b@x.org"}, .not_before = 1'650'000'000, .serial = 2});
    ASSERT_TRUE(*mail::db_upsert_smime_peer_cert(*db, verified(early), "b@x.org", kNow));
    ASSERT_TRUE(*mail::db_upsert_smime_peer_cert(*db, verified(late), "b@x.org", kNow));
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "b@x.org", kNow), late);
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "b@x.org", 1'600'000'000), early);
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "b@x.org", 1'599'999'999), std::nullopt);
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "b@x.org", 1'900'000'000), late);
    EXPECT_EQ(*db_smime_peer_cert_valid_at(*db, "b@x.org", 1'900'000'001), std::nullopt);

    // Equal issue times: the one seen last.
    sql("UPDATE smime_peer_certs SET not_before = 1600000000");
    // With the start dates now equal, the later seen_at must decide. The row to favour is picked
    // by fingerprint because the test keys are generated anew in each run, so which certificate
    // sorts first isn't fixed.
    sql("UPDATE smime_peer_certs SET seen_at = seen_at + 10 WHERE cert = (SELECT cert FROM smime_peer_certs ORDER BY fingerprint LIMIT 1)");
    auto first_by_fp = text("SELECT fingerprint FROM smime_peer_certs ORDER BY fingerprint LIMIT 1");
    auto found = *db_smime_peer_cert_valid_at(*db, "b@x.org", kNow);
    ASSERT_TRUE(found);
    EXPECT_EQ(mail::certificate_fingerprint_hex(*found), first_by_fp);

    // A failure to keep the certificate never reaches the mail store.
    sql("DROP TABLE smime_peer_certs");
    // Nothing is returned to check: the test passes if both calls come back normally, the first
    // with its table gone, the second with no signature check to store from. The drop has to stay
    // at the end, since the lookups above need the table.
    mail::store_peer_certificate_from_mail(*db, verified(early), std::string("b@x.org"), kNow);
    mail::store_peer_certificate_from_mail(*db, std::nullopt, std::string("b@x.org"), kNow);
}

}  // namespace
}  // namespace velta::storage
