// Reading X.509 certificates and the questions the program asks of them.
#include <gtest/gtest.h>

#include "hand_der.h"
#include "mail/security/certificate.h"
#include "mail/security/certificate_lists.h"
#include "mail/security/colon_hex.h"
#include "mail/security/x509/parsed_certificate.h"
#include "support/openssl_fixtures.h"
#include "storage/db/test_certificates.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;

const OpensslFixtures& fx() { return OpensslFixtures::get(); }

// Puts hand-built issuer names into otherwise default certificates and compares the display
// string, which joins the labelled attributes in encoded order. An attribute whose type has no
// label or whose value cannot be decoded is left out, and the certificate still reads.
TEST(CertificateReader, Names) {
    struct Case { const char* name; B issuer; std::string display; };
    // The text tags decide the decoding. Teletex bytes 4A E9 are J and é in Latin-1, which becomes
    // C3 A9 in UTF-8. BMP text takes two bytes a character, so 00 41 00 gives A and the odd last
    // byte is dropped. D8 00 is half of a surrogate pair, and C3 28 is a UTF-8 lead byte without
    // its continuation.
    const Case cases[] = {
        {"order kept", name({{"2.5.4.6", text_value(0x13, "FR")}, {"2.5.4.10", text_value(0x0C, "Example")},
                             {"2.5.4.3", text_value(0x0C, "Root")}}),
         "C=FR, O=Example, CN=Root"},
        {"no label for a state", name({{"2.5.4.8", text_value(0x0C, "Bavaria")}, {"2.5.4.3", text_value(0x0C, "Bob")}}),
         "CN=Bob"},
        {"commas unescaped", name({{"2.5.4.10", text_value(0x0C, "Acme, Inc.")}}), "O=Acme, Inc."},
        {"teletex as latin-1", name({{"2.5.4.3", tlv(0x14, hex("4A E9"))}}), "CN=J\xC3\xA9"},
        {"bmp with an odd byte", name({{"2.5.4.3", tlv(0x1E, hex("00 41 00"))}}), "CN=A"},
        {"bmp unpaired surrogate skipped", name({{"2.5.4.3", tlv(0x1E, hex("D8 00"))}, {"2.5.4.7", text_value(0x0C, "L1")}}),
         "L=L1"},
        {"invalid utf-8 skipped", name({{"2.5.4.3", tlv(0x0C, hex("C3 28"))}, {"2.5.4.11", text_value(0x0C, "Unit")}}),
         "OU=Unit"},
        {"other value tag skipped", name({{"2.5.4.3", integer(hex("01"))}}), ""},
        {"email label", name({{"1.2.840.113549.1.9.1", text_value(0x16, "a@b.c")}}), "E=a@b.c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TbsSpec s;
        s.issuer = c.issuer;
        auto der = certificate(s);
        auto pc = der_parse_certificate(der);
        ASSERT_TRUE(pc);
        EXPECT_EQ(pc->issuer, c.display);
    }
    // The first of two common names is the subject's.
    TbsSpec two;
    two.subject = name({{"2.5.4.3", text_value(0x0C, "First")}, {"2.5.4.3", text_value(0x0C, "Second")}});
    auto der = certificate(two);
    EXPECT_EQ(der_parse_certificate(der)->subject_cn, "First");
}

// Covers how extensions change the parsed fields, which damage makes the whole certificate
// unreadable and which only leaves a field empty.
TEST(CertificateReader, ExtensionsAndFields) {
    // The address inside the subject is the fallback when the alternative names contain no email.
    const B subject_email = name({{"2.5.4.3", text_value(0x0C, "S")}, {"1.2.840.113549.1.9.1", text_value(0x16, "A@x.org")}});
    // Tag 0x82 marks a DNS name in the alternative names; an email address would carry 0x81.
    const B dns_only = extension("2.5.29.17", tlv(0x30, text_value(0x82, "x.org")));
    struct Case {
        const char* name;
        std::vector<B> extensions;
        bool readable;
        std::vector<std::string> emails;
        std::optional<std::uint16_t> key_usage;
    };
    // Key usage is a bit string: tag 03, length, number of unused bits, then the bits. The first
    // octet lands in the high byte, so 03 02 05 A0 gives 0xA000 and 03 03 07 80 80 gives 0x8080.
    // With no bits at all the value is 0, which differs from an absent extension. The unreadable
    // flag declares five content bytes where a DER boolean has one.
    const Case cases[] = {
        {"subject email only", {}, true, {"A@x.org"}, std::nullopt},
        {"alternative name wins", {san_emails({"B@x.org"})}, true, {"B@x.org"}, std::nullopt},
        {"dns names leave the subject's", {dns_only}, true, {"A@x.org"}, std::nullopt},
        {"key usage one octet", {extension("2.5.29.15", hex("03 02 05 A0"))}, true, {"A@x.org"}, 0xA000},
        {"key usage two octets", {extension("2.5.29.15", hex("03 03 07 80 80"))}, true, {"A@x.org"}, 0x8080},
        {"key usage empty", {extension("2.5.29.15", hex("03 01 00"))}, true, {"A@x.org"}, 0},
        {"later key usage replaces", {extension("2.5.29.15", hex("03 02 05 A0")), extension("2.5.29.15", hex("03 02 07 80"))},
         true, {"A@x.org"}, 0x8000},
        {"key usage not a bit string", {extension("2.5.29.15", hex("04 02 05 A0"))}, false, {}, std::nullopt},
        {"critical flag allowed", {extension("2.5.29.15", hex("03 02 05 A0"), true)}, true, {"A@x.org"}, 0xA000},
        {"unreadable critical flag", {seq({oid("2.5.29.15"), hex("01 05 FF"), octets(hex("03 02 05 A0"))})}, false, {},
         std::nullopt},
        {"unknown critical extension ignored", {extension("1.2.3.4", hex("05 00"), true)}, true, {"A@x.org"}, std::nullopt},
        {"broken alternative names", {extension("2.5.29.17", hex("30 05 81 09 61"))}, false, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TbsSpec s;
        s.subject = subject_email;
        s.extensions = c.extensions;
        auto der = certificate(s);
        auto pc = der_parse_certificate(der);
        ASSERT_EQ(pc.has_value(), c.readable);
        // Rows expected to be unreadable have no fields to compare.
        if (!pc) continue;
        EXPECT_EQ(pc->emails, c.emails);
        EXPECT_EQ(pc->key_usage, c.key_usage);
    }

    TbsSpec s;
    // The leading zero keeps the DER integer positive, since 80 alone would be negative. It is
    // part of the encoded serial and must survive into both the display and the CMS form.
    s.serial = hex("00 80");
    // The first time lacks its seconds and the second has a zone offset instead of Z; DER
    // certificates allow neither.
    s.validity = seq({text_value(0x17, "2001010000Z"), text_value(0x17, "400101000000+0100")});
    // The key identifier is an octet string inside the extension's own octet string, so the reader
    // has two layers to remove before it reaches AB CD.
    s.extensions = {extension("2.5.29.14", octets(hex("AB CD")))};
    auto der = certificate(s);
    der.insert(der.end(), {0xDE, 0xAD});  // trailing bytes are not the certificate's
    auto pc = der_parse_certificate(der);
    ASSERT_TRUE(pc);
    EXPECT_FALSE(pc->not_before);  // unreadable bounds are absent, the certificate still reads
    EXPECT_FALSE(pc->not_after);
    EXPECT_EQ(colon_hex(pc->serial), "00:80");
    ASSERT_TRUE(pc->subject_key_id);
    EXPECT_EQ(colon_hex(*pc->subject_key_id), "AB:CD");
    // The two appended bytes are cut off, so the stored encoding ends where the outer sequence
    // ends.
    EXPECT_EQ(pc->der.size(), der.size() - 2);
    EXPECT_EQ(pc->key_algorithm, "1.2.840.113549.1.1.1");
    EXPECT_FALSE(pc->key_parameters);
    // The expected value is a sequence of the issuer name and the serial. The 4 added to its
    // length covers the serial's tag, length and two bytes, and a single length byte is enough
    // because the issuer is short.
    EXPECT_EQ(cms_issuer_and_serial(*pc), cat({hex("30"), {static_cast<std::uint8_t>(s.issuer.size() + 4)}, s.issuer,
                                               hex("02 02 00 80")}));
    auto info = smime_certificate_info(der);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serial, "00:80");
    // The certificate info hashes only the certificate itself, while certificate_fingerprint_hex
    // hashes every byte it is handed. That is why the same input with its trailing bytes gives a
    // different value below.
    EXPECT_EQ(info->fingerprint, certificate_fingerprint_hex(ByteView(der).first(der.size() - 2)));
    EXPECT_NE(info->fingerprint, certificate_fingerprint_hex(der));

    // Structural damage anywhere in the mandatory part makes it unreadable.
    auto good = certificate(TbsSpec{});
    // The last cut removes a single byte, which is enough because the outer length then reaches
    // past the end of the input.
    for (std::size_t cut : {std::size_t{10}, good.size() / 2, good.size() - 1})
        EXPECT_FALSE(der_parse_certificate(ByteView(good).first(cut))) << cut;
    // Inside the name, the innermost sequence holds only 06, an object identifier tag without a
    // length. Unlike an undecodable text value, which is skipped, this breaks the structure and
    // fails the whole parse.
    auto bad_name = certificate(TbsSpec{.issuer = tlv(0x30, hex("31 03 30 01 06"))});
    EXPECT_FALSE(der_parse_certificate(bad_name));
}

// Checks the reader against certificates and printed output from openssl itself, so that an error
// shared by the hand-built encodings and the parser would show up here.
TEST(CertificateReader, OpensslCertificates) {
    auto alice = fx().bytes("alice.der");
    auto pc = der_parse_certificate(alice);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->subject_cn, "alice");
    EXPECT_EQ(pc->issuer, "O=Corvane Test, CN=int_email");
    EXPECT_EQ(pc->emails, std::vector<std::string>{"Alice@Example.ORG"});
    // The bits for digital signature (0x80) and key encipherment (0x20), in the high byte.
    EXPECT_EQ(pc->key_usage, 0xA000);
    EXPECT_TRUE(pc->subject_key_id);

    auto p256 = der_parse_certificate(fx().bytes("p256.der"));
    ASSERT_TRUE(p256);
    EXPECT_EQ(p256->key_algorithm, "1.2.840.10045.2.1");
    // For an elliptic-curve key the parameters name the curve, here P-256; the RSA key in the test
    // above has none to report.
    EXPECT_EQ(p256->key_parameters, "1.2.840.10045.3.1.7");

    // The fingerprint is the one openssl prints.
    const std::string printed = fx().openssl("x509 -in alice.pem -noout -fingerprint -sha256");
    const auto eq = printed.find('=');
    ASSERT_NE(eq, std::string::npos);
    // A SHA-256 fingerprint is 32 bytes: 64 hex digits and 31 colons make 95 characters, so this
    // also drops the line end.
    const std::string expected = printed.substr(eq + 1, 95);
    auto info = smime_certificate_info(alice);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fingerprint, expected);
    EXPECT_EQ(certificate_fingerprint_hex(alice), expected);
    const std::string serial = fx().openssl("x509 -in alice.pem -noout -serial");  // serial=0123AB...
    std::string serial_hex = serial.substr(serial.find('=') + 1);
    while (!serial_hex.empty() && (serial_hex.back() == '\n' || serial_hex.back() == '\r')) serial_hex.pop_back();
    std::string colons;
    // Puts a colon between byte pairs, so 0123AB becomes 01:23:AB.
    for (std::size_t i = 0; i < serial_hex.size(); i += 2) colons += (i ? ":" : "") + serial_hex.substr(i, 2);
    // Only the tail is compared, because our serial keeps a leading 00 sign byte that openssl does
    // not print.
    EXPECT_EQ(info->serial.substr(info->serial.size() - colons.size()), colons);
    EXPECT_EQ(info->subject, "alice");
    EXPECT_EQ(info->emails, std::vector<std::string>{"Alice@Example.ORG"});  // shown as written
    // This list is meant for comparing, so it is lowercased, unlike the one shown to the user.
    EXPECT_EQ(certificate_email_addresses(alice), std::vector<std::string>{"alice@example.org"});

    B garbage{1, 2, 3};
    EXPECT_TRUE(certificate_email_addresses(garbage).empty());
    // The fingerprint needs no parsing, so even three stray bytes give a full 95-character value,
    // while the functions that read fields return nothing.
    EXPECT_EQ(certificate_fingerprint_hex(garbage).size(), 95u);
    EXPECT_FALSE(smime_certificate_info(garbage));
    EXPECT_FALSE(certificate_validity(garbage));
}

// Encryption and signing are judged separately: a certificate may pass one check and fail the
// other, and signing also depends on the sender's address.
TEST(CertificateHelpers, EncryptionAndSigningUse) {
    using storage::testing::CertSpec;
    using storage::testing::make_cert;
    // One minute after the fixtures were made, so that their validity has begun.
    const std::int64_t now = fx().made_at() + 60;
    struct Case { const char* name; B cert; bool encrypt; std::string address; bool sign; };
    TbsSpec huge;  // 16384-bit modulus
    // The size is given in bytes: 2048 times 8 is 16384 bits.
    huge.spki = rsa_spki(2048);
    huge.subject = name({{"1.2.840.113549.1.9.1", text_value(0x16, "huge@example.org")}});
    huge.validity = seq({text_value(0x17, "200101000000Z"), text_value(0x17, "400101000000Z")});
    // For encryption, RSA keys of 2048 and 4096 bits pass, while 1024 and 16384 bits and the other
    // key types fail. Signing accepts all four RSA sizes and P-256, but not P-384 or Ed25519.
    // Addresses are trimmed and compared with only ASCII letters folded, so Ö (C3 96) does not
    // match ö (C3 B6), though RG matches rg.
    const Case cases[] = {
        {"rsa 2048", fx().bytes("alice.der"), true, "  ALICE@example.org ", true},
        {"other address", fx().bytes("alice.der"), true, "bob@example.org", false},
        {"rsa 1024", fx().bytes("rsa1024.der"), false, "small@example.org", true},
        {"rsa 4096", fx().bytes("rsa4096.der"), true, "big@example.org", true},
        {"rsa 16384", certificate(huge), false, "huge@example.org", true},
        {"p256", fx().bytes("p256.der"), false, "p256@example.org", true},
        {"p384", fx().bytes("p384.der"), false, "p384@example.org", false},
        {"ed25519", fx().bytes("ed25519.der"), false, "ed@example.org", false},
        {"signing only", make_cert({.sans = {"k@x.org"}, .key_usage = "digitalSignature"}), false, "k@x.org", true},
        {"encipherment only", make_cert({.sans = {"k@x.org"}, .key_usage = "keyEncipherment"}), true, "k@x.org", false},
        {"non-ascii case differs", make_cert({.sans = {"j\xC3\xB6rg@x.org"}}), true, "J\xC3\x96RG@x.org", false},
        {"non-ascii same", make_cert({.sans = {"j\xC3\xB6rg@x.org"}}), true, "J\xC3\xB6RG@X.org", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smime_certificate_has_rsa_key(c.cert, now), c.encrypt);
        EXPECT_EQ(smime_certificate_can_sign_for(c.cert, c.address, now), c.sign);
    }

    // Validity bounds are inclusive; a missing bound is never valid.
    auto bounded = make_cert({.sans = {"b@x.org"}});
    // The two accepted times are the exact bounds of the certificate; the rejected ones lie one
    // second outside them.
    for (auto [t, ok] : {std::pair<std::int64_t, bool>{1'600'000'000, true}, {1'900'000'000, true},
                         {1'599'999'999, false}, {1'900'000'001, false}}) {
        EXPECT_EQ(smime_certificate_has_rsa_key(bounded, t), ok) << t;
        EXPECT_EQ(smime_certificate_can_sign_for(bounded, "b@x.org", t), ok) << t;
    }
    EXPECT_EQ(certificate_validity(bounded), (std::pair<std::int64_t, std::int64_t>{1'600'000'000, 1'900'000'000}));

    // The filter keeps references to the usable ones, in order.
    std::vector<B> store{make_cert({.key_usage = "digitalSignature"}), make_cert({}), make_cert({.rsa = false}),
                         make_cert({.serial = 7})};
    auto kept = filter_rsa_certificates(store, 1'700'000'000);
    // Only the signing-only and the non-RSA certificate are dropped.
    ASSERT_EQ(kept.size(), 2u);
    // The results point into the store, so it must outlive them and must not be resized meanwhile.
    EXPECT_EQ(kept[0], &store[1]);
    EXPECT_EQ(kept[1], &store[3]);
    EXPECT_TRUE(filter_rsa_certificates(store, 1'900'000'001).empty());
}

// Covers lists that mix good and damaged certificates: a bad entry is skipped and does not spoil
// the rest.
TEST(CertificateLists, ParsingAndAddresses) {
    auto a = fx().bytes("alice.der");
    auto p = fx().bytes("plain.der");
    // The first 100 bytes still start like a certificate, but the outer length promises more than
    // is there.
    B truncated(a.begin(), a.begin() + 100);
    std::vector<ByteView> runs{a, truncated, p};
    auto parsed = parse_signed_data_certificates(runs);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].subject_cn, "alice");
    EXPECT_EQ(parsed[1].subject_cn, "plain");

    std::vector<storage::SmimeIdentity> ids;
    ids.push_back({truncated, SecretBytes(B{1})});
    ids.push_back({a, SecretBytes(B{2})});
    ids.push_back({p, SecretBytes(B{3})});
    auto pairs = parse_identity_certificates(ids);
    ASSERT_EQ(pairs.size(), 2u);
    // Each pair starts with the position in the original list, not in the result. Entry 0 is
    // unreadable, so the numbers are 1 and 2, and a caller can still find the private key that
    // belongs to the certificate.
    EXPECT_EQ(pairs[0].first, 1u);
    EXPECT_EQ(pairs[1].first, 2u);

    const std::vector<std::string> texts{" Bob@X.Org\n", "\xC2\xA0", "J\xC3\x96RG@x"};
    // An address made only of a no-break space is trimmed to an empty string but keeps its place
    // in the list. Non-ASCII letters stay as they are.
    EXPECT_EQ(trim_lowercase_addresses(texts), (std::vector<std::string>{"bob@x.org", "", "j\xC3\x96rg@x"}));
    const std::vector<std::string> emails{"Other@x.org", "Bob@X.org "};
    // The certificate's addresses are normalised before comparing, and a match on any one of them
    // is enough: here it is the second, despite its capitals and trailing space.
    EXPECT_TRUE(certificate_matches_address(emails, std::string("bob@x.org")));
    EXPECT_FALSE(certificate_matches_address(emails, std::string("eve@x.org")));
    // Without an address to look for there is no match, whatever the certificate lists.
    EXPECT_FALSE(certificate_matches_address(emails, std::nullopt));
}

}  // namespace
}  // namespace velta::mail
