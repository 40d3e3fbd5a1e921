/*
 * Checks the steps that turn raw mail bytes into readable UTF-8: encoded words in headers, charset
 * decoding, transfer encodings, removal of white space and control characters, and the helpers for
 * header blocks, lenient base64 and Latin-1. Most tests are tables of input and exact output, with
 * no state carried from one case to the next. Two ways of failing recur: the charset decoders put
 * U+FFFD, written here as EF BF BD, in place of bytes they cannot read, while base64 that cannot
 * be decoded gives an empty result.
 */
#include "mail/mime/charset.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/text_cleaners.h"
#include "mail/mime/transfer_encoding.h"
#include "mail/security/b64_lenient.h"
#include "mail/security/latin1.h"
#include "mail/security/mime_header_values.h"

#include <gtest/gtest.h>

using namespace std::literals;

namespace velta::mail {
namespace {

std::string str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

struct TextCase {
    std::string_view in;
    std::string_view out;
};

TEST(HeaderText, EncodedWordsTable) {
    // White space between two encoded words disappears, also when folded, but stays next to plain
    // text. Adjacent words with the same label, case aside, have their bytes joined before
    // decoding: C3 and A9 together make "é". With "utf-8" followed by "utf8" they are decoded
    // apart, and each half becomes U+FFFD. A malformed word, such as one with no charset, an
    // unknown encoding letter, a space inside or no end, stays as written.
    const TextCase cases[] = {
        {"=?utf-8?B?w6k=?=", "é"},
        {"=?UTF-8?Q?caf=C3=A9_au_lait?=", "café au lait"},
        {"=?iso-8859-1?Q?=E9?=", "é"},
        {"=?iso-8859-1?Q?=80?=", "€"},  // read as windows-1252
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?= plain", "a plain"},
        {"plain =?utf-8?Q?a?=", "plain a"},
        {"abc=?utf-8?Q?d?=", "abcd"},
        {"=?utf-8?Q?=C3?= =?UTF-8?Q?=A9?=", "é"},                       // split character joined
        {"=?utf-8?Q?=C3?= =?utf8?Q?=A9?=", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // labels differ as written
        {"=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
        {"=??Q?a?=", "=??Q?a?="},
        {"=?utf-8?X?a?=", "=?utf-8?X?a?="},
        {"=?utf-8?BB?a?=", "=?utf-8?BB?a?="},
        {"=?utf-8?Q?a", "=?utf-8?Q?a"},
        {"=?utf-8?B?***?=", "=?utf-8?B?***?="},
        {"=?utf-8*en?Q?a?=", "a"},
        {"=?x-unknown?Q?=C3=A9?=", "é"},
        {"=?utf-8?b?w6k?=", "é"},                         // unpadded base64
        {"=?koi8-r?B?8NLJ18XU?=", "Привет"},
        {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=", "Привет"},
        {"=?iso-8859-2?Q?=B1?=", "ą"},
        {"=?shift_jis?B?k/qWe4zq?=", "日本語"},
        {"=?utf-8?Q?x?==?utf-8?Q?y?=", "xy"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_header_text(c.in), c.out) << c.in;
}

TEST(HeaderText, InvalidUtf8IsLossyAndNotDecoded) {
    // One invalid byte switches off encoded words for the whole value: the byte becomes U+FFFD and
    // the well-formed word after it stays as written.
    EXPECT_EQ(decode_header_text("caf\xE9 =?utf-8?Q?a?="), "caf\xEF\xBF\xBD =?utf-8?Q?a?=");
}

TEST(HeaderText, ParseEncodedWordReportsLabelAndEnd) {
    const std::string_view text = "x =?UTF-8*fr?Q?a_b?= y";
    auto w = parse_encoded_word(text, 2);
    ASSERT_TRUE(w);
    // The label is reported with its language suffix; the charset lookup accepts such a label and
    // ignores the suffix, as the "utf-8*fr" case in the charset table shows.
    EXPECT_EQ(w->charset, "UTF-8*fr");
    EXPECT_EQ(str(w->bytes), "a b");
    // The word starts at offset 2 and its last "=" is at 19, so the end is the offset just past
    // the word, where reading can go on.
    EXPECT_EQ(w->end, 20u);
    // An offset at plain text, at the end of the text or beyond it gives no value.
    EXPECT_FALSE(parse_encoded_word(text, 0));
    EXPECT_FALSE(parse_encoded_word(text, text.size()));
    EXPECT_FALSE(parse_encoded_word(text, text.size() + 5));
}

TEST(HeaderText, QText) {
    // An escape without two hex digits stays as written, digits match in either case, and an
    // underscore stands for a space.
    const TextCase cases[] = {{"=4", "=4"}, {"=ZZ", "=ZZ"}, {"a_b", "a b"}, {"=3d=3D", "=="}, {"=", "="}, {"=A", "=A"}};
    for (const auto& c : cases) EXPECT_EQ(str(decode_q_text(c.in)), c.out) << c.in;
}

struct CharsetCase {
    std::string_view label;
    std::string_view bytes;
    std::string_view text;
};

TEST(Charset, LabelsAndDecoders) {
    // An unknown or empty label falls back to UTF-8. The number of U+FFFD matters: F0 9F 98 is the
    // valid start of one character and gives a single mark, while ED may not be followed by A0, so
    // ED A0 80 gives three. Under "iso-2022-kr" the whole input collapses into one mark. The sv
    // suffix keeps the NUL bytes of the UTF-16 cases, which a plain literal would be cut at.
    const CharsetCase cases[] = {
        {"us-ascii", "\x80", "€"},
        {"latin1", "\xE9", "é"},
        {" \"ISO-8859-1\" ", "\xE9", "é"},
        {"utf-8*fr", "\xC3\xA9", "é"},
        {"utf-8", "\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},  // BOM kept
        {"utf-8", "a\xE9z", "a\xEF\xBF\xBDz"},
        {"utf-8", "\xF0\x9F\x98", "\xEF\xBF\xBD"},  // one maximal subpart
        {"utf-16le", "a\0\xAC\x20"sv, "a€"},
        {"utf-16", "\xFF\xFE" "a\0"sv, "\xEF\xBB\xBF" "a"},  // BOM neither sniffed nor removed
        {"utf-16be", "\0a\xD8\x3D\xDE\x00"sv, "a😀"},
        {"utf-16be", "\xD8\x3D" "\0a"sv, "\xEF\xBF\xBD" "a"},  // lone surrogate
        {"utf-16le", "a", "\xEF\xBF\xBD"},  // odd byte
        {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"iso-2022-kr", "abc", "\xEF\xBF\xBD"},
        {"replacement", "", ""},
        {"koi8-r", "\xF0", "П"},
        {"koi8-u", "\xAE\xBE", "ўЎ"},
        {"iso-8859-9", "\xFD", "ı"},
        {"iso-8859-11", "\xA1", "ก"},
        {"iso-8859-15", "\xA4", "€"},
        {"gb2312", "\xC4\xE3\xBA\xC3", "你好"},
        {"gbk", "\x80", "€"},
        {"gb18030", "a\x80" "b\x81\x30\x81\x30", "a€b\xC2\x80"},
        {"big5", "\xA4\xA4", "中"},
        {"euc-kr", "\xB0\xA1", "가"},
        {"ks_c_5601-1987", "\xB0\xA1", "가"},
        {"shift_jis", "\x5C\x7E", "\\~"},
        {"sjis", "\xB1", "ｱ"},
        {"euc-jp", "\xC6\xFC", "日"},
        {"iso-2022-jp", "\x1B$BF|\x1B(B", "日"},
        {"x-unknown", "\xC3\xA9\xFF", "é\xEF\xBF\xBD"},
        {"", "a", "a"},
        // Long ASCII runs are skipped eight bytes at a time: a bad byte inside or just after one.
        {"utf-8", "0123456789abcdef\xC3\xA9", "0123456789abcdefé"},
        {"utf-8", "0123456789\xE9klmnopqrstuvwx", "0123456789\xEF\xBF\xBDklmnopqrstuvwx"},
        {"utf-8", "01234567\x80", "01234567\xEF\xBF\xBD"},
        {"UTF8", "\xED\xA0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_charset(c.label, c.bytes), c.text) << c.label;
        // The taking form gives the same text, whether it moves the bytes or decodes them.
        EXPECT_EQ(decode_charset_moved(c.label, std::string(c.bytes)), c.text) << c.label;
    }
}

// Each of the five bytes must come out as the code point of the same number, so 81 gives C2 81 and
// not U+FFFD.
TEST(Charset, Windows1252BytesIcuLeavesUnmapped) {
    // 0x81, 0x8D, 0x8F, 0x90, 0x9D are C1 controls in the standard.
    EXPECT_EQ(decode_charset("windows-1252", "\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    EXPECT_EQ(decode_charset("cp1252", "\x93q\x94"), "“q”");
}

TEST(Charset, EveryKnownEncodingDecodesAscii) {
    // These encodings share the ASCII letters, digits and space, so one text is enough to show
    // that each name is known and its converter works.
    for (std::string_view enc : {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
                                 "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13",
                                 "iso-8859-14", "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "macintosh",
                                 "windows-874", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
                                 "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
                                 "x-mac-cyrillic", "gbk", "gb18030", "big5", "euc-jp", "iso-2022-jp", "shift_jis",
                                 "euc-kr"}) {
        auto text = decode_with_encoding(enc, "Hello 123");
        ASSERT_TRUE(text) << enc;
        if (!text) continue;
        EXPECT_EQ(*text, "Hello 123") << enc;
    }
}

TEST(TransferEncoding, Table) {
    struct Case {
        std::string_view headers;
        std::string_view body;
        std::string_view out;
    };
    // In quoted-printable an "=" right before LF or CRLF is a soft break and vanishes, while one
    // before a lone CR or at the end of the body stays. White space ahead of a soft break is kept.
    // Base64 that cannot be decoded gives an empty body, and an encoding that is neither of the
    // two passes the body through unchanged, even where it contains "=41".
    const Case cases[] = {
        {"Content-Transfer-Encoding: Base64 \r\n", "aGVs\r\nbG8=", "hello"},
        {"Content-Transfer-Encoding: base64\n", "not base64!", ""},
        {"content-transfer-encoding: QUOTED-PRINTABLE\r\n", "a=\r\nb", "ab"},
        {"Content-Transfer-Encoding: quoted-printable\n", "a=\nb", "ab"},
        {"Content-Transfer-Encoding: quoted-printable\n", "=41=4a=3d", "AJ="},
        {"Content-Transfer-Encoding: quoted-printable\n", "x=", "x="},
        {"Content-Transfer-Encoding: quoted-printable\n", "x=\ry", "x=\ry"},
        {"Content-Transfer-Encoding: quoted-printable\n", "a \t=\nb", "a \tb"},
        {"Content-Transfer-Encoding: quoted-printable\n", "=G1", "=G1"},
        {"Content-Transfer-Encoding:\n quoted-printable\n", "=41", "A"},  // folded value
        {"Content-Transfer-Encoding: 8bit\n", "caf\xC3\xA9=41", "caf\xC3\xA9=41"},
        {"Subject: x\n", "=41\r\n", "=41\r\n"},
        {"Content-Transfer-Encoding: x-uuencode\n", "begin", "begin"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(decode_content_transfer_encoding(c.headers, c.body)), c.out) << c.body;
}

TEST(TextCleaners, WhitespaceAndControls) {
    // C2 85 is the control character U+0085 and goes, while C2 A0 is a no-break space and stays
    // here, though the white space cleaner below removes it. The literals are split because "c"
    // and "d" are hex digits and would be read as part of the escape before them.
    EXPECT_EQ(remove_control_chars("a\tb\xC2\x85" "c\xC2\xA0" "d"), "abc\xC2\xA0" "d");
    EXPECT_EQ(remove_whitespace(" a\tb\xC2\xA0" "c\xE3\x80\x80" "d\n"), "abcd");
    EXPECT_EQ(remove_control_chars("\x7F\xC2\x9F" "x"), "x");
}

TEST(SecurityHelpers, HeaderValuesBase64AndLatin1) {
    const std::string_view block =
        "Content-Type: multipart/mixed;\r\n\tboundary=\"b1\"\r\nX-A: 1\r\ncontent-type : text/plain \r\n continued\r\nX: y\r\n";
    // The name matches in any case and with a space before the colon, and the values keep the
    // order of the block. A folded line is joined with a single space, whether it began with a tab
    // or a space.
    EXPECT_EQ(mime_header_values(block, "Content-Type"),
              (std::vector<std::string>{"multipart/mixed; boundary=\"b1\"", "text/plain continued"}));
    EXPECT_TRUE(mime_header_values(block, "Missing").empty());
    EXPECT_EQ(mime_header_values("X: a\n\tb\nY: c\n d\n", "x"), std::vector<std::string>{"a b"});

    std::string lines;
    const std::string unbroken = "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIE1hbnkgaGFuZHMgbWFrZSBsaWdodCB3b3JrLg==";
    // Breaks the text every 20 characters, since encoded bodies arrive in lines; the line ends
    // must not change the result.
    for (std::size_t i = 0; i < unbroken.size(); i += 20) lines += unbroken.substr(i, 20) + "\r\n";
    EXPECT_EQ(str(b64_decode_lenient(lines)), str(b64_decode_lenient(unbroken)));
    EXPECT_EQ(str(b64_decode_lenient(unbroken)), "Many hands make light work. Many hands make light work.");
    EXPECT_EQ(str(b64_decode_lenient("aGk=")), "hi");
    EXPECT_EQ(str(b64_decode_lenient("aGk")), "hi");    // unpadded
    EXPECT_EQ(str(b64_decode_lenient("aGk==")), "");    // the one "=" removed, the other is an error
    EXPECT_EQ(str(b64_decode_lenient("aGl=")), "");     // non-zero trailing bits
    EXPECT_EQ(str(b64_decode_lenient("a")), "");
    EXPECT_EQ(str(b64_decode_lenient("!!!!")), "");
    // Each byte becomes the code point of the same number, so E9 gives C3 A9 and FF gives C3 BF.
    EXPECT_EQ(latin1_to_utf8("a\xE9\xFF"), "a\xC3\xA9\xC3\xBF");
}

}  // namespace
}  // namespace velta::mail
