#include "mail/mime/codepage.h"
#include "mail/mime/compressed_rtf.h"
#include "mail/mime/rtf_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velta::mail {
namespace {

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string header(std::uint32_t compressed, std::uint32_t raw, std::string_view type) {
    return le32(compressed) + le32(raw) + std::string(type) + le32(0);
}

TEST(CompressedRtf, StoredAndHeaderLimits) {
    const std::string payload = "0123456789";
    EXPECT_EQ(decompress_rtf(header(22, 5, "MELA") + payload), "01234");
    EXPECT_EQ(decompress_rtf(header(14, 5, "MELA") + payload), "01");
    EXPECT_EQ(decompress_rtf(header(22, 0, "MELA") + payload), "");
    EXPECT_EQ(decompress_rtf(header(22, 100, "MELA") + payload), payload);
    EXPECT_EQ(decompress_rtf(header(12, 100, "MELA") + payload), "");  // end at the header
    EXPECT_FALSE(decompress_rtf(header(22, 5, "XXXX") + payload));
    EXPECT_FALSE(decompress_rtf("short"));
    // A declared size near 2^32 ends at the input and never wraps to a small number.
    EXPECT_EQ(decompress_rtf(header(0xFFFFFFFF, 0xFFFFFFFF, "MELA") + payload), payload);
    EXPECT_EQ(decompress_rtf(header(0xFFFFFFFD, 4, "MELA") + payload), "0123");
}

TEST(CompressedRtf, LzfuReferencesAndEndMarker) {
    // Control byte 0x01: first item a reference. Offset 207 = write position: end.
    const std::string end_marker = std::string("\x01", 1) + "\x0C\xF0";
    EXPECT_EQ(decompress_rtf(header(19, 100, "LZFu") + end_marker), "");
    // Offset 0, length 5 (nibble 3): the first five dictionary bytes.
    const std::string ref0 = std::string("\x01\x00\x03", 3);
    EXPECT_EQ(decompress_rtf(header(19, 100, "LZFu") + ref0), "{\\rtf");
    // Two literals then a reference to what they wrote (offset 207, length 4).
    const std::string self = std::string("\x04", 1) + "ab" + "\x0C\xF2";
    EXPECT_EQ(decompress_rtf(header(20, 100, "LZFu") + self), "ababab");
    // The cap cuts a reference short.
    EXPECT_EQ(decompress_rtf(header(20, 3, "LZFu") + self), "aba");
    // Truncated reference: what came before stays.
    EXPECT_EQ(decompress_rtf(header(20, 100, "LZFu") + std::string("\x02", 1) + "a\x00"), "a");
}

TEST(CompressedRtf, HugeRawSizeIsCappedAt8MiB) {
    // Each control byte: one 17-byte reference to offset 0 and 7 literals, so
    // the write position at a reference never equals 0 (no end marker) and
    // the output would pass 8 MiB long before the payload ends.
    std::string payload;
    for (int i = 0; i < 400000; ++i) {
        payload.push_back('\x01');
        payload += std::string("\x00\x0F", 2);
        payload += "abcdefg";
    }
    const auto out = decompress_rtf(header(static_cast<std::uint32_t>(payload.size() + 12), 100u << 20, "LZFu") + payload);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), kMaxRtfBytes);
}

struct RtfCase {
    std::string_view rtf;
    std::string_view text;
};

TEST(RtfText, TextTable) {
    const RtfCase cases[] = {
        {"{\\rtf1\\ansi Hello\\par World}", "Hello\nWorld"},
        {"{\\rtf1 \\'e9}", "é"},
        {"{\\rtf1\\ansicpg1251 \\'e9}", "й"},
        {"{\\rtf1\\ansicpg65001\\'c3\\'a9}", "é"},
        {"{\\rtf1\\ansicpg932 \\'93\\'fa\\'96\\'7b}", "日本"},
        {"{\\rtf1 \\u8364?}", "€"},
        {"{\\rtf1 \\uc0\\u8364?}", "€?"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "😀"},
        {"{\\rtf1 \\u-8704?x}", "x"},  // a low surrogate alone is dropped
        {"{\\rtf1 \\uc2\\u8364\\'80\\'80x}", "€x"},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", "Text"},
        {"{\\rtf1{\\*\\generator Riched20;}}", ""},
        {"{\\rtf1{\\*\\unknownword x}}", ""},
        {"{\\rtf1{\\info{\\title T}secret}shown}", "shown"},
        {"{\\rtf1 a\\\\b\\{c\\}}", "a\\b{c}"},
        {"{\\rtf1 a\\~b\\_c}", "a\xC2\xA0" "b-c"},
        {"{\\rtf1 a\\tab b\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}", "a\tb—–•‘’“”"},
        {"{\\rtf1 a\\'zz b}", "azz b"},  // a bad escape drops nothing else
        {"{\\rtf1 a\\'4zb}", "azb"},     // one hex digit goes with it
        {"{\\rtf1 x\\", "x"},           // backslash at the end
        {"}}}{\\rtf1 x", "x"},          // unbalanced braces
        {"{\\rtf1 \\par1x\\par-y}", "x\ny"},
        {"{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcdefgh z}", "gh z"},  // a 33rd letter is text
    };
    for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf).text, c.text) << c.rtf;
}

TEST(RtfText, EncapsulatedHtml) {
    auto r = rtf_to_text("{\\rtf1\\fromhtml1{\\*\\htmltag <b>}bold{\\*\\htmltag </b>}}");
    EXPECT_EQ(r.text, "bold");
    EXPECT_EQ(r.html, "<b>bold</b>");
    r = rtf_to_text("{\\rtf1\\fromhtml1 \\htmlrtf text\\htmlrtf0 {\\*\\htmltag <p>}}");
    EXPECT_EQ(r.text, "text");
    EXPECT_EQ(r.html, "<p>");
    EXPECT_FALSE(rtf_to_text("{\\rtf1{\\*\\htmltag <b>}x}").html);  // no fromhtml
    EXPECT_FALSE(rtf_to_text("{\\rtf1\\fromhtml1{\\*\\htmltag    }}").html);  // blank
}

TEST(RtfText, DeepNestingKeepsBoundedState) {
    // 600 groups: the deepest 88 states are not saved, flags set there persist
    // until a saved state is restored, and the braces still balance.
    std::string rtf = "{\\rtf1 ";
    for (int i = 0; i < 600; ++i) rtf += "{";
    rtf += "\\info hidden";
    for (int i = 0; i < 600; ++i) rtf += "}";
    rtf += "after}";
    EXPECT_EQ(rtf_to_text(rtf).text, "after");
    std::string deep(200000, '{');
    EXPECT_EQ(rtf_to_text(deep + "x").text, "x");
}

TEST(Codepage, Table) {
    struct Case {
        std::uint32_t cp;
        std::string_view bytes, text;
    };
    const Case cases[] = {
        {1252, "\x80", "€"},      {1251, "\xC0", "А"},       {874, "\xA1", "ก"},
        {20866, "\xF0", "П"},     {28592, "\xB1", "ą"},      {28591, "\x80", "€"},
        {65001, "\xC3\xA9", "é"}, {936, "\xC4\xE3", "你"},   {950, "\xA4\xA4", "中"},
        {949, "\xB0\xA1", "가"},  {932, "\x93\xFA", "日"},   {12345, "\xE9", "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(codepage_decoder(c.cp)(c.bytes), c.text) << c.cp;
    EXPECT_EQ(decode_latin1("\x80"), "\xC2\x80");
}

}  // namespace
}  // namespace velta::mail
