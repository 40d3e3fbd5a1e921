// The identity import body and its base64 argument.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "hand_der.h"
#include "mail/security/decode_base64_arg.h"
#include "mail/security/pkcs12/pkcs12_import.h"
#include "mail/security/smime_import_body.h"
#include "mail/security/x509/parsed_certificate.h"
#include "support/openssl_fixtures.h"
#include "storage/db/smime.h"
#include "storage/storage_test_support.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;

const OpensslFixtures& fx() { return OpensslFixtures::get(); }

TEST(DecodeBase64Arg, TrimmedAndStrict) {
    // Blanks and line ends around the text are dropped. QUJD has the values 16, 20, 9 and 3, which
    // make the bytes 0x41, 0x42, 0x43.
    EXPECT_EQ(*decode_base64_arg("  QUJD\r\n"), (B{'A', 'B', 'C'}));
    EXPECT_EQ(*decode_base64_arg(""), B{});
    // In order: a line end inside the text, a group one character short, padding before a data
    // character, padding after a complete group, and a character outside the alphabet.
    for (const char* bad : {"QU\nJD", "QUJ", "QU=D", "QUJD====", "QU*D"}) {
        auto r = decode_base64_arg(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid) << bad;
        EXPECT_EQ(r.error().text().rfind("invalid: ", 0), 0u) << r.error().text();
    }
    // 10 is the byte value of the line feed, and the offset counts from 0, so Q and U stand before
    // it.
    EXPECT_EQ(decode_base64_arg("QU\nJD").error().text(), "invalid: Invalid symbol 10, offset 2.");
}

TEST(SmimeImportBody, StoresOnceAndRefusesUnreadableCertificates) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    const B p12 = fx().bytes("default.p12");
    auto first = smime_import_body(*db, p12, "secret", 100);
    ASSERT_TRUE(first.ok()) << first.error().text();
    // Same file, later time: the import is accepted again, but the list below still holds a single
    // identity.
    auto second = smime_import_body(*db, p12, "secret", 200);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first->fingerprint, second->fingerprint);
    auto ids = *storage::db_list_smime_identities(*db);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].cert, fx().bytes("alice.der"));
    EXPECT_EQ(B(ids[0].key_pkcs8.bytes().begin(), ids[0].key_pkcs8.bytes().end()), fx().bytes("alice.p8"));

    // A certificate that pairs with the key by position but does not read as a certificate.
    const B alice_der = fx().bytes("alice.der");
    auto alice = der_parse_certificate(alice_der);
    ASSERT_TRUE(alice);
    TbsSpec s;
    // The issuer's one name part holds an empty SEQUENCE where an attribute needs a type and a
    // value.
    s.issuer = tlv(0x30, tlv(0x31, hex("30 00")));
    s.spki = B(alice->spki_der.begin(), alice->spki_der.end());
    const B odd_cert = certificate(s);
    // Two bags, the key unencrypted and the certificate wrapped in an octet string.
    const B bags = seq({seq({oid("1.2.840.113549.1.12.10.1.1"), tlv(0xA0, fx().bytes("alice.p8"))}),
                        seq({oid("1.2.840.113549.1.12.10.1.3"),
                             tlv(0xA0, seq({oid("1.2.840.113549.1.9.22.1"), tlv(0xA0, octets(odd_cert))}))})});
    const B file = seq({integer(hex("03")), seq({oid("1.2.840.113549.1.7.1"),
                                                 tlv(0xA0, octets(seq({seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, octets(bags))})})))})});
    // The container reader accepts this file, so the refusal below comes from the import's own
    // look at the certificate.
    ASSERT_TRUE(std::holds_alternative<Pkcs12Identity>(pkcs12_import(file, "")));
    const UiLanguage before = ui_language();
    set_ui_language(UiLanguage::German);
    auto refused = smime_import_body(*db, file, "", 300);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // leave German set for later tests.
    set_ui_language(before);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Unlesbare .p12-Datei.");
    auto wrong = smime_import_body(*db, p12, "nope", 300);
    ASSERT_FALSE(wrong.ok());
    // Still the one identity from the start: neither refused import left a row behind.
    EXPECT_EQ(storage::db_list_smime_identities(*db)->size(), 1u);
}

}  // namespace
}  // namespace velta::mail
