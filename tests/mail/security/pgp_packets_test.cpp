// Armour, packets, fingerprints, signature issuers and session-key
// recipients, on hand-built bytes (gpg cannot make version 6 data).

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "mail/security/pgp/armour.h"
#include "mail/security/pgp/packets.h"
#include "mail/security/pgp/signature_issuer.h"

namespace velta::mail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A literal ends at its first NUL on the way to string_view, so bodies with zero octets are
// written as Bytes lists instead.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A new-format packet with a one-, two- or five-octet length.
Bytes packet(std::uint8_t tag, const Bytes& body) {
    // Bit 7 marks a packet header and bit 6 the new format, which leaves six bits for the tag: tag
    // 2 gives 0xC2.
    Bytes out{static_cast<std::uint8_t>(0xC0 | tag)};
    const std::size_t n = body.size();
    if (n < 192) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 8384) {
        // For 300 bytes, 300 - 192 = 108 gives the octets 192 and 108. The largest length here,
        // 8383, gives 223 and 255, so a first octet from 224 up never comes out of this branch.
        out.push_back(static_cast<std::uint8_t>(((n - 192) >> 8) + 192));
        out.push_back(static_cast<std::uint8_t>((n - 192) & 0xFF));
    } else {
        // 255 announces four big-endian length octets: 9000 becomes 00 00 23 28.
        out.insert(out.end(), {255, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only the first n octets of d are filled, so a SHA-1 digest gives 40 digits and a SHA-256 digest
// 64.
std::string digest_hex(const EVP_MD* md, const Bytes& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, md, nullptr);
    std::string s;
    append_hex_bytes(std::span(d, n), s);
    return s;
}

// The checksum line is the same for every body, so a decoder that compared it with the data would
// fail the round trips below.
std::string armour(const Bytes& body, std::string_view headers = "Version: x\n\n") {
    return "Some text before\n-----BEGIN PGP SIGNATURE-----\n" + std::string(headers) + base64_encode(body) +
           "\n=abcd\n-----END PGP SIGNATURE-----\n";
}

TEST(PgpArmour, DecodesFirstBlockWithOrWithoutHeaders) {
    const Bytes body = bytes("binary\x01\x02 signature bytes");
    const std::vector<std::string> forms = {
        armour(body),                            // armour header and blank line
        armour(body, ""),                        // data right after the marker
        armour(body, "Comment: a: b\r\n\r\n"),  // CR LF and a header holding colons
    };
    for (const auto& f : forms) {
        auto got = pgp_dearmor(bytes(f));
        ASSERT_TRUE(got) << f;
        EXPECT_EQ(*got, body) << f;
    }
    // Two blocks: only the first counts.
    const auto two = armour(bytes("first")) + armour(bytes("second"));
    EXPECT_EQ(pgp_dearmor(bytes(two)), bytes("first"));
}

TEST(PgpArmour, RefusesMissingMarkerAndBadBase64) {
    EXPECT_FALSE(pgp_dearmor(bytes("no armour here")));
    // Six base64 characters are not a whole number of four-character groups, and the missing
    // padding is not filled in.
    std::string unpadded = "-----BEGIN PGP MESSAGE-----\n\nYWJjZA\n-----END PGP MESSAGE-----\n";
    EXPECT_FALSE(pgp_dearmor(bytes(unpadded)));
    // The padding is complete here, but the B before it sets a low bit that belongs to no output
    // octet. Such an encoding is refused, not rounded down.
    std::string stray_bits = "-----BEGIN PGP MESSAGE-----\n\nYWJjZB==\n-----END PGP MESSAGE-----\n";
    EXPECT_FALSE(pgp_dearmor(bytes(stray_bits)));
    // An empty block is a success with zero octets, which callers can tell apart from the empty
    // optional of a refusal.
    std::string empty = "-----BEGIN PGP MESSAGE-----\n\n-----END PGP MESSAGE-----\n";
    EXPECT_EQ(pgp_dearmor(bytes(empty)), Bytes{});
}

TEST(PgpPackets, ListsOldAndNewFormatsAndStopsAtUnreadableHeaders) {
    const Bytes big(300, 0xAA);
    // 0x88 is 10 0010 00 in binary: old format, tag 2, length type 0. 0x99 is 10 0110 01: tag 6,
    // length type 1.
    const Bytes old_one = {0x88, 2, 'h', 'i'};                   // tag 2, one-octet length
    const Bytes old_two = {0x99, 0x00, 3, 1, 2, 3};              // tag 6, two-octet length
    // The sizes 3, 300 and 9000 take packet() through its one-, two- and five-octet lengths in
    // turn.
    const Bytes data = cat({old_one, old_two, packet(13, bytes("uid")), packet(14, big), packet(2, Bytes(9000, 1))});
    const auto p = pgp_list_packets(data);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].tag, 2);
    EXPECT_EQ(p[0].body.size(), 2u);
    EXPECT_EQ(p[1].tag, 6);
    EXPECT_EQ(p[1].body.size(), 3u);
    EXPECT_EQ(p[2].tag, 13);
    EXPECT_EQ(p[3].body.size(), 300u);
    EXPECT_EQ(p[4].body.size(), 9000u);

    struct Case {
        const char* name;
        Bytes tail;
    };
    // Each tail stands between two readable packets, and only the first may be listed: the reader
    // does not look for a new start after a bad header. In the last case the packet that follows
    // supplies the remaining length octets, so the length reads 00 CD 01 62, far past the end.
    const std::vector<Case> stops = {
        {"partial body length", {0xCB, 224, 1}},
        {"indeterminate old length", {0x8B, 1, 2}},
        {"top bit clear", {0x0B, 1, 2}},
        {"body past the end", {0xCD, 10, 1, 2}},
        {"header cut short", {0xCD, 255, 0}},
    };
    for (const auto& c : stops) {
        const auto got = pgp_list_packets(cat({packet(13, bytes("a")), c.tail, packet(13, bytes("b"))}));
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].tag, 13) << c.name;
    }
}

TEST(PgpFingerprint, VersionFourAndSixDigestsOverTheirPrefixes) {
    // 269 is 0x010D, so both low length octets differ from zero and from each other, and a swapped
    // or dropped one changes the digest.
    Bytes v4(269, 0x11);
    v4[0] = 4;
    Bytes v6(269, 0x22);
    v6[0] = 6;
    // The user ID in front must be skipped. Version 4 hashes 0x99 and a two-octet length before
    // the body; version 6 hashes 0x9B and a four-octet length, with SHA-256.
    EXPECT_EQ(pgp_key_fingerprint(cat({packet(13, bytes("x")), packet(6, v4)})),
              digest_hex(EVP_sha1(), cat({{0x99, 0x01, 0x0D}, v4})));
    const auto fp6 = pgp_key_fingerprint(packet(6, v6));
    EXPECT_EQ(fp6, digest_hex(EVP_sha256(), cat({{0x9B, 0x00, 0x00, 0x01, 0x0D}, v6})));
    EXPECT_EQ(fp6->size(), 64u);

    Bytes v5 = v4;
    v5[0] = 5;
    EXPECT_FALSE(pgp_key_fingerprint(cat({packet(6, v5), packet(6, v4)})));  // no search past the first key
    EXPECT_FALSE(pgp_key_fingerprint(packet(14, v4)));                       // a subkey alone
    // An empty key body has no version octet to choose a digest by.
    EXPECT_FALSE(pgp_key_fingerprint(packet(6, {})));
}

// The length octet counts the type as well, hence the + 1. This is the one-octet form, so data
// must stay at 190 octets or fewer.
Bytes subpacket(std::uint8_t type, const Bytes& data) {
    Bytes out{static_cast<std::uint8_t>(data.size() + 1), type};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// unhashed_len replaces only the written count, not the octets that follow, so a test can make the
// packet claim more than it holds.
Bytes v4_signature(const Bytes& hashed, const Bytes& unhashed, std::optional<std::size_t> unhashed_len = {}) {
    Bytes b{4, 0x00, 22, 10, static_cast<std::uint8_t>(hashed.size() >> 8), static_cast<std::uint8_t>(hashed.size())};
    b.insert(b.end(), hashed.begin(), hashed.end());
    const std::size_t ul = unhashed_len.value_or(unhashed.size());
    b.push_back(static_cast<std::uint8_t>(ul >> 8));
    b.push_back(static_cast<std::uint8_t>(ul));
    b.insert(b.end(), unhashed.begin(), unhashed.end());
    b.insert(b.end(), {0xAB, 0xCD});  // hash prefix
    return packet(2, b);
}

TEST(PgpSignatureIssuer, ReadsBothAreasHashedFirst) {
    const Bytes fpr(20, 0x5A);
    // 0x80 is the critical flag, which has to be masked off before the type reads as 2. The 4
    // before the fingerprint is the key version and must not show up in the result.
    const Bytes hashed = cat({subpacket(0x80 | 2, {0x60, 0, 0, 1}), subpacket(33, cat({{4}, fpr}))});
    // The key ID stands only in this area, so finding it proves that the unhashed area is read
    // too.
    const Bytes unhashed = cat({subpacket(2, {0x10, 0, 0, 0}), subpacket(16, {1, 2, 3, 4, 5, 6, 7, 8})});
    auto info = pgp_signature_issuer(v4_signature(hashed, unhashed));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 4);
    EXPECT_EQ(info->public_key_algorithm, 22);
    EXPECT_EQ(info->hash_algorithm, 10);
    EXPECT_EQ(info->created, 0x60000001u);  // the hashed creation time wins
    std::string want_fpr;
    for (int i = 0; i < 20; ++i) want_fpr += "5A";
    EXPECT_EQ(info->issuer_fingerprint, want_fpr);
    EXPECT_EQ(info->issuer_key_id, "0102030405060708");

    // An unhashed length running past the packet keeps the hashed values.
    auto cut = pgp_signature_issuer(v4_signature(hashed, {}, 500));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->created, 0x60000001u);
    EXPECT_FALSE(cut->issuer_key_id);

    // A hashed area past the body, or an unknown version, gives none.
    EXPECT_FALSE(pgp_signature_issuer(packet(2, {4, 0, 1, 8, 0x10, 0, 1})));
    EXPECT_FALSE(pgp_signature_issuer(packet(2, {5, 0, 1, 8, 0, 0, 0, 0})));
    EXPECT_FALSE(pgp_signature_issuer(packet(13, bytes("no signature"))));
}

TEST(PgpSignatureIssuer, VersionThreeAndSix) {
    // The fields take 1 + 1 + 1 + 4 + 8 + 1 + 1 + 2 = 19 octets, the least that is accepted; the
    // pop_back below leaves 18.
    Bytes v3{3, 5, 0, 0x61, 0x62, 0x63, 0x64, 1, 2, 3, 4, 5, 6, 7, 8, 1, 8, 0xAA, 0xBB};
    auto i3 = pgp_signature_issuer(packet(2, v3));
    ASSERT_TRUE(i3);
    EXPECT_EQ(i3->created, 0x61626364u);
    EXPECT_EQ(i3->issuer_key_id, "0102030405060708");
    EXPECT_EQ(i3->public_key_algorithm, 1);
    EXPECT_EQ(i3->hash_algorithm, 8);
    v3.pop_back();
    EXPECT_FALSE(pgp_signature_issuer(packet(2, v3)));  // 18 octets

    const Bytes fpr(32, 0x0F);
    const Bytes hashed = subpacket(33, cat({{6}, fpr}));
    // Version 6 widens both area lengths to four octets. The hashed area is 35 octets: length,
    // type, key version and 32 of fingerprint.
    Bytes v6{6, 0, 27, 14, 0, 0, 0, static_cast<std::uint8_t>(hashed.size())};
    v6.insert(v6.end(), hashed.begin(), hashed.end());
    v6.insert(v6.end(), {0, 0, 0, 0});
    auto i6 = pgp_signature_issuer(packet(2, v6));
    ASSERT_TRUE(i6);
    EXPECT_EQ(i6->issuer_fingerprint->size(), 64u);
    EXPECT_EQ(i6->issuer_fingerprint->substr(0, 4), "0F0F");
    EXPECT_EQ(i6->public_key_algorithm, 27);
}

TEST(PgpRecipients, VersionThreeAndSixWithoutWildcards) {
    const Bytes v3{3, 1, 2, 3, 4, 5, 6, 7, 8, 18, 0xFF};
    const Bytes wildcard{3, 0, 0, 0, 0, 0, 0, 0, 0, 18};
    // 33 counts the key version octet and the 32 fingerprint octets; the 25 after them is the
    // algorithm.
    Bytes v6{6, 33, 6};
    v6.insert(v6.end(), 32, 0xC1);
    v6.push_back(25);
    // A length of zero names no recipient, so this packet adds no ID. The next one claims 33
    // octets but has three, and is skipped without ending the search.
    const Bytes anonymous{6, 0, 25, 1};
    const Bytes v6_short{6, 33, 6, 1, 2};
    const Bytes v5{5, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes data =
        cat({packet(1, v3), packet(1, wildcard), packet(1, v6), packet(1, anonymous), packet(1, v6_short),
             packet(1, v5), packet(18, bytes("encrypted data"))});
    const auto packets = pgp_list_packets(data);
    const auto ids = pgp_recipient_key_ids(packets);
    // Two of the seven packets give an ID, in packet order: the plain version 3 one and the full
    // version 6 one.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], "0102030405060708");
    std::string want_v6;
    for (int i = 0; i < 32; ++i) want_v6 += "C1";
    EXPECT_EQ(ids[1], want_v6);
}

}  // namespace
}  // namespace velta::mail
