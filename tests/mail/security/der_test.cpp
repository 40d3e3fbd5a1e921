// The DER element reader and writer, object identifiers, times and the small
// byte helpers around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/security/base64_mime_lines.h"
#include "mail/security/colon_hex.h"
#include "mail/security/der/der_element.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/der/der_time.h"
#include "mail/security/der/der_writer.h"
#include "mail/security/len_prefixed_bytes.h"

namespace velta::mail {
namespace {

using B = std::vector<std::uint8_t>;

// Feeds literal byte strings to the DER reader and writer and compares the results exactly. The
// reader tests go from single elements to cursor steps that shrink a view, then to the values
// built on elements: octet strings, object identifiers and times. The writer tests check length
// forms and set order, and pass written output back through the reader. The base64, colon-hex and
// length-prefix helpers are checked at the end. The tables are written through hex, which needs
// its digits in pairs, with spaces only between pairs.
B hex(std::string_view h) {
    B out;
    for (std::size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') { ++i; continue; }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}
B bytes(ByteView v) { return B(v.begin(), v.end()); }

// Two levels give 30 80 30 80 00 00 00 00: all the openings first, then as many end markers, with
// nothing inside the innermost.
B nested_indefinite(int levels) {
    B out;
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x30, 0x80});
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
    return out;
}

TEST(DerReader, Elements) {
    // For a refused input just ok is compared; the other expectations are placeholders. consumed
    // counts the header, the content and any end marker, so the indefinite case gives 2 + 3 + 2 =
    // 7.
    struct Case { const char* name; B in; bool ok; std::uint8_t tag; B content; std::size_t consumed; };
    // The case with 85 states a length of 1 and has that byte, so it is refused for its count of
    // length bytes alone. The case with 84 FF FF FF FF states nearly 2^32 bytes, which the
    // comparison with the remaining input must survive without wrapping.
    const Case cases[] = {
        {"short form", hex("30 03 02 01 05"), true, 0x30, hex("02 01 05"), 5},
        {"non-minimal long form", hex("30 81 03 02 01 05"), true, 0x30, hex("02 01 05"), 6},
        {"indefinite", hex("30 80 02 01 05 00 00"), true, 0x30, hex("02 01 05"), 7},
        {"trailing bytes ignored", hex("04 01 AA FF FF"), true, 0x04, hex("AA"), 3},
        {"indefinite on primitive", hex("04 80 01 00 00"), false, 0, {}, 0},
        {"high tag number", hex("1F 01 00"), false, 0, {}, 0},
        {"five length bytes", hex("30 85 00 00 00 00 01 00"), false, 0, {}, 0},
        {"length past the input", hex("04 05 01 02"), false, 0, {}, 0},
        {"long length past the input", hex("04 84 FF FF FF FF 00"), false, 0, {}, 0},
        {"one byte", hex("30"), false, 0, {}, 0},
        {"indefinite without end", hex("30 80 02 01 05"), false, 0, {}, 0},
        {"indefinite with a bad child", hex("30 80 02 05 00 00"), false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = der_read_element(c.in, 0);
        ASSERT_EQ(e.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(e->tag, c.tag);
        EXPECT_EQ(bytes(e->content), c.content);
        EXPECT_EQ(e->consumed, c.consumed);
        EXPECT_EQ(e->raw.size(), c.consumed);
    }
    // Depth: 33 nested indefinite lengths are the most that read.
    EXPECT_TRUE(der_read_element(nested_indefinite(33), 0));
    // Each level is properly closed here too, so the refusal comes from the depth alone.
    EXPECT_FALSE(der_read_element(nested_indefinite(34), 0));
}

TEST(DerReader, Cursors) {
    B eoc = hex("00 00");
    ByteView c1(eoc);
    // The end marker is reported apart from an error, so a loop over children can tell a normal
    // stop from broken input.
    EXPECT_EQ(der_next(c1).step, DerStep::End);
    B one = hex("02");
    ByteView c2(one);
    EXPECT_EQ(der_next(c2).step, DerStep::Malformed);
    // A failed read leaves the cursor where it was.
    EXPECT_EQ(c2.size(), 1u);

    B two = hex("04 01 00 02 01 01");
    ByteView c3(two);
    EXPECT_FALSE(der_expect(c3, 0x02));  // wrong tag, but stepped over
    EXPECT_EQ(bytes(c3), hex("02 01 01"));
    EXPECT_TRUE(der_expect(c3, 0x02));
    EXPECT_TRUE(c3.empty());

    B opt = hex("04 01 00");
    ByteView c4(opt);
    // Absent consumes nothing, so the element is still there for the next read. der_expect
    // differs: it steps over an element with the wrong tag.
    EXPECT_EQ(der_optional(c4, 0xA1).presence, DerPresence::Absent);
    EXPECT_EQ(c4.size(), 3u);
    // The tag is the wanted one, but its length of 5 runs past the single byte left. That must be
    // an Error; taken for Absent, a damaged field would pass as one left out.
    B bad = hex("A1 05 00");
    ByteView c5(bad);
    EXPECT_EQ(der_optional(c5, 0xA1).presence, DerPresence::Error);
    B good = hex("A1 01 00 04 00");
    ByteView c6(good);
    auto present = der_optional(c6, 0xA1);
    EXPECT_EQ(present.presence, DerPresence::Present);
    EXPECT_EQ(bytes(c6), hex("04 00"));
}

TEST(DerReader, OctetStrings) {
    struct Case { const char* name; B in; std::optional<B> out; };
    B deep;  // 33 constructed levels around one primitive
    for (int i = 0; i < 33; ++i) deep.insert(deep.end(), {0x24, 0x80});
    deep.insert(deep.end(), {0x04, 0x01, 0x41});
    for (int i = 0; i < 33; ++i) deep.insert(deep.end(), {0x00, 0x00});
    const Case cases[] = {
        {"primitive", hex("04 02 41 42"), hex("41 42")},
        {"constructed indefinite", hex("24 80 04 02 41 42 04 01 43 00 00"), hex("41 42 43")},
        {"constructed nested", hex("24 08 24 03 04 01 41 04 01 42"), hex("41 42")},
        {"constructed with an integer", hex("24 80 04 01 41 02 01 00 00 00"), std::nullopt},
        {"not an octet string", hex("02 01 00"), std::nullopt},
        {"too deep", deep, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = der_read_element(c.in, 0);
        // An input may be refused by the element reader or later by der_octet_string_bytes. Either
        // satisfies a case that expects nullopt, while a case with expected bytes fails here if it
        // cannot be read.
        if (!e) {
            EXPECT_FALSE(c.out);
            continue;
        }
        EXPECT_EQ(der_octet_string_bytes(*e), c.out);
    }
}

TEST(DerOid, TextAndWriting) {
    struct Read { B content; std::string text; };
    // The first subidentifier packs two arcs as 40 * first + second. 88 37 is 8 * 128 + 55 = 1079,
    // and 1079 - 80 gives 2.999; 27 is 39, so 0.39; 4F is 79, so 1.39.
    const Read reads[] = {
        {hex("2A 86 48 86 F7 0D 01 07 03"), "1.2.840.113549.1.7.3"},
        {hex("88 37"), "2.999"},
        {hex("2A 86"), "1.2"},  // a cut-off last subidentifier is dropped
        {hex("27"), "0.39"},
        {hex("4F"), "1.39"},
        {{}, ""},
        {hex("2A 82 FF FF FF FF FF FF FF FF 7F"), "1.2.?"},  // 65 bits: refused, not wrapped
        {hex("2A 81 FF FF FF FF FF FF FF FF 7F"), "1.2.18446744073709551615"},
    };
    for (const Read& r : reads) EXPECT_EQ(der_oid_to_string(r.content), r.text);

    // An attacker's oversized subidentifier never reads as rsaEncryption.
    B forged = hex("2A 86 48 86 F7 0D 01 01 81 80 80 80 80 80 80 80 80 80 01");
    // The last subidentifier is 2^70 + 1, whose low 64 bits are 1. Wrapping arithmetic would turn
    // it into the final arc of rsaEncryption.
    EXPECT_NE(der_oid_to_string(forged), "1.2.840.113549.1.1.1");
    // That text is 20 characters long, so this also rules it out as the start of a longer result.
    EXPECT_NE(der_oid_to_string(forged).substr(0, 20), "1.2.840.113549.1.1.1");

    EXPECT_EQ(der_write_oid("1.2.840.113549.1.1.1"), hex("06 09 2A 86 48 86 F7 0D 01 01 01"));
    // An arc that is not a number is written as 0 and does not stop the writer. A lone 2 gets a
    // second arc of 0 in the same way: 2 * 40 = 80, which is hex 50.
    EXPECT_EQ(der_write_oid("1.2.840.x"), hex("06 04 2A 86 48 00"));
    EXPECT_EQ(der_write_oid("2.999"), hex("06 02 88 37"));
    EXPECT_EQ(der_write_oid("2"), hex("06 01 50"));
    // Round trip of a large arc.
    auto w = der_write_oid("1.3.6.1.4.1.18446744073709551615");
    auto e = der_read_element(w, 0);
    ASSERT_TRUE(e);
    // 2^64 - 1 is the largest arc that survives both ways; the reader shows a wider one as a
    // question mark.
    EXPECT_EQ(der_oid_to_string(e->content), "1.3.6.1.4.1.18446744073709551615");

    struct Arcs { std::string text; std::vector<std::uint64_t> arcs; };
    // A part that cannot be read yields 0 and keeps its place, so "1..2" still has three arcs and
    // empty text has one. A leading plus is accepted, a minus is not, and 2^64 no longer fits and
    // gives 0.
    const Arcs arcs[] = {
        {"1.2.840.113549", {1, 2, 840, 113549}},
        {"1..2", {1, 0, 2}},
        {"", {0}},
        {"x.5", {0, 5}},
        {"+7", {7}},
        {"+", {0}},
        {"-3.4", {0, 4}},
        {"18446744073709551616.1", {0, 1}},
        {"18446744073709551615", {18446744073709551615ull}},
    };
    for (const Arcs& a : arcs) EXPECT_EQ(oid_text_arcs(a.text), a.arcs) << a.text;
}

TEST(DerTime, UtcAndGeneralized) {
    // Builds the element by hand with a single length byte, so the text must stay below 128
    // characters.
    auto t = [](std::uint8_t tag, std::string s) {
        B content(s.begin(), s.end());
        B el{tag, static_cast<std::uint8_t>(content.size())};
        el.insert(el.end(), content.begin(), content.end());
        return der_time_to_unix(*der_read_element(el, 0));
    };
    struct Case { std::uint8_t tag; const char* text; std::optional<std::int64_t> unix; };
    // Two-digit years turn at 50: 49 means 2049, while 50 means 1950 and gives a negative time.
    // The first and third cases are one second apart across that border. The last one has good
    // text under an OCTET STRING tag, so the tag is checked as well.
    const Case cases[] = {
        {0x17, "491231235959Z", 2524607999},
        {0x17, "500101000000Z", -631152000},
        {0x18, "20500101000000Z", 2524608000},
        {0x18, "19700101000000Z", 0},
        {0x18, "20240229120000Z", 1709208000},
        {0x18, "20230229120000Z", std::nullopt},  // no such day
        {0x18, "20500101000000.5Z", std::nullopt},
        {0x17, "4912312359+0100", std::nullopt},
        {0x17, "4912312359Z", std::nullopt},  // seconds omitted
        {0x17, "A91231235959Z", std::nullopt},
        {0x18, "20501301000000Z", std::nullopt},
        {0x18, "20500101246000Z", std::nullopt},
        {0x04, "20500101000000Z", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(t(c.tag, c.text), c.unix) << c.text;
}

TEST(DerWriter, LengthsSetsAndHelpers) {
    // From 128 on, the first byte says how many length bytes follow: 200 is 81 C8, 300 is 1 * 256
    // + 44 or 82 01 2C, and 70000 is 65536 + 17 * 256 + 112 or 83 01 11 70.
    auto w200 = der_write_tlv(0x04, B(200, 7));
    EXPECT_EQ(B(w200.begin(), w200.begin() + 3), hex("04 81 C8"));
    EXPECT_EQ(w200.size(), 203u);
    auto w300 = der_write_tlv(0x04, B(300, 7));
    EXPECT_EQ(B(w300.begin(), w300.begin() + 4), hex("04 82 01 2C"));
    auto w70k = der_write_tlv(0x04, B(70000, 7));
    EXPECT_EQ(B(w70k.begin(), w70k.begin() + 5), hex("04 83 01 11 70"));
    EXPECT_EQ(der_write_tlv(0x05, {}), hex("05 00"));

    B base128;
    // Zero still takes one byte. 113549 is 6 * 16384 + 119 * 128 + 13, which gives 86 F7 0D once
    // the top bit is set on all but the last byte.
    der_base128_append(base128, 0);
    der_base128_append(base128, 128);
    der_base128_append(base128, 113549);
    EXPECT_EQ(base128, hex("00 81 00 86 F7 0D"));

    // DER orders a SET OF by the encoded bytes, so 30 00 comes before 30 01 00 and 31 00 whatever
    // order the caller used. The SEQUENCE below keeps the caller's order.
    EXPECT_EQ(der_write_set_of({hex("31 00"), hex("30 01 00"), hex("30 00")}), hex("31 07 30 00 30 01 00 31 00"));
    EXPECT_EQ(der_write_sequence({hex("02 01 01"), hex("05 00")}), hex("30 05 02 01 01 05 00"));
    EXPECT_EQ(der_integer_zero(), hex("02 01 00"));

    // What the writer makes, the reader reads back.
    auto long_el = der_write_tlv(0x30, w300);
    auto back = der_read_element(long_el, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes(back->content), w300);

    // 57 bytes fill one line of 76 characters plus CR LF. The 58th byte starts a second line,
    // where a lone 01 becomes AQ==. Empty input gives no line end at all.
    const std::string one = base64_mime_lines(B(57, 1));
    EXPECT_EQ(one.size(), 78u);
    EXPECT_EQ(one.substr(76), "\r\n");
    const std::string two = base64_mime_lines(B(58, 1));
    EXPECT_EQ(two.size(), 76u + 2 + 4 + 2);
    EXPECT_EQ(two.substr(78), "AQ==\r\n");
    EXPECT_EQ(base64_mime_lines({}), "");

    EXPECT_EQ(colon_hex(hex("0A FF")), "0A:FF");
    EXPECT_EQ(colon_hex({}), "");
}

TEST(LenPrefixedBytes, Prefixes) {
    struct Case { std::size_t n; B prefix; };
    // The length is written in base 128 with the low seven bits first, the reverse of the DER
    // order. 300 is 2 * 128 + 44, so AC 02; the second byte first appears at 128.
    const Case cases[] = {
        {0, hex("00")}, {3, hex("03")}, {127, hex("7F")}, {128, hex("80 01")},
        {200, hex("C8 01")}, {300, hex("AC 02")}, {16384, hex("80 80 01")},
    };
    for (const Case& c : cases) {
        B out{0xEE};  // appends only
        write_len_prefixed_bytes(out, B(c.n, 0x61));
        ASSERT_EQ(out.size(), 1 + c.prefix.size() + c.n) << c.n;
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(B(out.begin() + 1, out.begin() + 1 + static_cast<long>(c.prefix.size())), c.prefix) << c.n;
    }
}

}  // namespace
}  // namespace velta::mail
