/*
 * Decodes bytes in a named character set to UTF-8 text. A label is trimmed and turned into an
 * encoding name by encoding_for_label, and decode_with_encoding then picks the decoder for that
 * name: loops written here for UTF-16 and x-user-defined, lookup tables for single-byte code
 * pages, and ICU for multi-byte ones. The tables are built on first use and are the only state
 * that calls share, while each ICU conversion opens a converter of its own. Where a label is
 * unknown or its decoder gives nothing, the two public entry points read the bytes as lossy UTF-8.
 */
#include "mail/mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "text/utf8_lossy.h"

namespace velta::mail {
namespace {

constexpr char32_t kFFFD = 0xFFFD;

// windows-1252 as the standard has it: 0x81, 0x8D, 0x8F, 0x90 and 0x9D are
// the C1 controls, where ICU has no mapping.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

using ByteTable = std::array<char32_t, 128>;  // bytes 0x80..0xFF

// ISO-8859-16 from 0xA0 on; ICU ships no converter for it.
constexpr std::array<char16_t, 96> kIso885916High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// ICU calls this for bytes it cannot convert. Clearing err is what lets the conversion go on after
// the bad sequence; with the error left set, ucnv_toUnicode would stop there.
void to_u_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
               UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
    *err = U_ZERO_ERROR;
    const UChar sub = 0xFFFD;
    // If the target is full, ICU keeps the character inside the converter and reports an overflow
    // through err, which icu_decode answers with another round.
    ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

// Lets the smart pointer call ucnv_close, so every early return releases the converter.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Gives null when ICU cannot open a converter of that name; both callers pass this on as an empty
// optional.
ConverterPtr open_converter(const char* icu_name) {
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr conv(ucnv_open(icu_name, &err));
    if (U_FAILURE(err) || !conv) return nullptr;
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv.get(), to_u_fffd, nullptr, nullptr, nullptr, &err);
    return conv;
}

// Whole-buffer conversion through ICU; malformed input becomes U+FFFD.
std::optional<std::string> icu_decode(const char* icu_name, std::string_view bytes) {
    auto conv = open_converter(icu_name);
    if (!conv) return std::nullopt;
    std::u16string units;
    // Two UTF-16 units per byte, plus 16, normally hold the whole result in one pass. The loop
    // below covers the case where they do not.
    units.resize(bytes.size() * 2 + 16);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const char* src = bytes.data();
    const char* src_end = bytes.data() + bytes.size();
    for (;;) {
        UChar* dst = reinterpret_cast<UChar*>(units.data());
        UChar* dst_end = dst + units.size();
        UErrorCode err = U_ZERO_ERROR;
        // The flush argument is true because all the input is at hand: a sequence cut off at the
        // end is then reported as malformed instead of being held for more bytes. The call
        // advances src, so a further round goes on where this one stopped.
        ucnv_toUnicode(conv.get(), &dst, dst_end, &src, src_end, nullptr, true, &err);
        const auto produced = dst - reinterpret_cast<UChar*>(units.data());
        int32_t needed = 0;
        UErrorCode e2 = U_ZERO_ERROR;
        // The first call has no target and just measures the UTF-8 length; the second writes
        // exactly that many bytes behind what out already holds.
        u_strToUTF8WithSub(nullptr, 0, &needed, reinterpret_cast<const UChar*>(units.data()),
                           static_cast<int32_t>(produced), 0xFFFD, nullptr, &e2);
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(needed));
        // Measuring leaves a buffer overflow error in e2, and ICU functions return at once when
        // entered with an error, so without this reset the second call would write nothing.
        e2 = U_ZERO_ERROR;
        u_strToUTF8WithSub(out.data() + at, needed, nullptr, reinterpret_cast<const UChar*>(units.data()),
                           static_cast<int32_t>(produced), 0xFFFD, nullptr, &e2);
        // The units produced so far are already in out, so the next round can fill the buffer
        // again from its start.
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        break;
    }
    return out;
}

// The high half of a single-byte code page, read once from ICU.
std::optional<ByteTable> icu_byte_table(const char* icu_name) {
    auto conv = open_converter(icu_name);
    if (!conv) return std::nullopt;
    ByteTable t{};
    for (int b = 0x80; b <= 0xFF; ++b) {
        // Each byte is converted on its own, so nothing left over from the byte before may
        // influence it.
        ucnv_resetToUnicode(conv.get());
        const char in = static_cast<char>(b);
        const char* src = &in;
        UChar buf[4];
        UChar* dst = buf;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(conv.get(), &dst, buf + 4, &src, &in + 1, nullptr, true, &err);
        char32_t cp = kFFFD;
        // A byte counts as mapped if it gives exactly one UTF-16 unit other than the substitute
        // control 0x1A; otherwise the table holds U+FFFD.
        if (U_SUCCESS(err) && dst - buf == 1 && buf[0] != 0x1A) cp = buf[0];
        t[static_cast<std::size_t>(b - 0x80)] = cp;
    }
    return t;
}

// Pairs an encoding name, spelled as encoding_for_label returns it, with the name under which ICU
// opens the converter.
struct SingleByte {
    std::string_view encoding;
    const char* icu_name;
};
// windows-1252 and iso-8859-16 are missing here because single_byte_tables fills them from the
// arrays above. iso-8859-8-i shares a converter with iso-8859-8: the two differ in text direction,
// not in byte values.
constexpr SingleByte kSingleByte[] = {
    {"ibm866", "ibm-866"},           {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},  {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},  {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"koi8-r", "KOI8-R"},            {"koi8-u", "KOI8-U"},
    {"macintosh", "macintosh"},      {"windows-874", "windows-874-2000"},
    {"windows-1250", "windows-1250"}, {"windows-1251", "windows-1251"},
    {"windows-1253", "windows-1253"}, {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"}, {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
};

// Built once, read-only afterwards.
const std::map<std::string_view, ByteTable>& single_byte_tables() {
    // The language runs this initialiser once, even if several threads arrive together, and later
    // reads need no lock. The keys are views of string literals, so they outlive the map.
    static const std::map<std::string_view, ByteTable> tables = [] {
        std::map<std::string_view, ByteTable> m;
        ByteTable cp1252{};
        // Only 0x80 to 0x9F differ from Latin-1: byte 0x80 reads entry 0 and gives 0x20AC, while
        // 0xE9 stands for itself.
        for (int b = 0x80; b <= 0xFF; ++b)
            cp1252[static_cast<std::size_t>(b - 0x80)] =
                b < 0xA0 ? kCp1252High[static_cast<std::size_t>(b - 0x80)] : static_cast<char32_t>(b);
        m.emplace("windows-1252", cp1252);
        ByteTable latin10{};
        // Here the low part stands for itself and the array starts at 0xA0: byte 0xA4 reads entry
        // 4, which is 0x20AC.
        for (int b = 0x80; b <= 0xFF; ++b)
            latin10[static_cast<std::size_t>(b - 0x80)] =
                b < 0xA0 ? static_cast<char32_t>(b) : kIso885916High[static_cast<std::size_t>(b - 0xA0)];
        m.emplace("iso-8859-16", latin10);
        // A code page that ICU cannot open gets no entry, and decode_with_encoding then returns
        // none for it. This is why the corrections below look their entry up first.
        for (const auto& sb : kSingleByte)
            if (auto t = icu_byte_table(sb.icu_name)) m.emplace(sb.encoding, *t);
        // The standard's KOI8-U carries the Belarusian short u where ICU has box drawing.
        if (auto it = m.find("koi8-u"); it != m.end()) {
            it->second[0xAE - 0x80] = 0x045E;
            it->second[0xBE - 0x80] = 0x040E;
        }
        // windows-874 as the standard has it: the euro sign and the ellipsis
        // are ICU's too; 0xA0 is the no-break space.
        if (auto it = m.find("windows-874"); it != m.end()) it->second[0xA0 - 0x80] = 0x00A0;
        return m;
    }();
    return tables;
}

// ASCII bytes are copied and the rest index the table from 0x80: in koi8-u, byte 0xAE reads entry
// 0x2E and gives U+045E.
std::string decode_single_byte(const ByteTable& table, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.push_back(ch);
        else
            append_utf8(out, table[b - 0x80]);
    }
    return out;
}

// Reads two bytes at a time and keeps a high surrogate in lead until the next unit shows whether
// it has a partner.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead;
    // Rounds down to an even count, so bytes[i + 1] stays in range; an odd last byte is dealt with
    // after the loop.
    const std::size_t n = bytes.size() / 2 * 2;
    for (std::size_t i = 0; i < n; i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const char16_t u = big_endian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
        if (lead) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                // For example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (u - 0xDC00));
                lead.reset();
                continue;
            }
            // The held surrogate had no partner and becomes one U+FFFD. The current unit is still
            // unread and goes through the tests below, where it may start a new pair.
            append_utf8(out, kFFFD);
            lead.reset();
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            lead = u;
        else if (u >= 0xDC00 && u <= 0xDFFF)
            append_utf8(out, kFFFD);
        else
            append_utf8(out, u);
    }
    // A surrogate left waiting and an odd last byte together give one U+FFFD, not two.
    if (lead || bytes.size() % 2) append_utf8(out, kFFFD);
    return out;
}

// High bytes land in the private use area, each on its own code point: 0x80 gives U+F780 and 0xFF
// gives U+F7FF.
std::string decode_x_user_defined(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.push_back(ch);
        else
            append_utf8(out, 0xF780 + (b - 0x80));
    }
    return out;
}

// gb18030 (and gbk, which decodes alike): a lone lead byte 0x80 is the euro
// sign, which ICU refuses; the bytes between such leads go through ICU.
std::optional<std::string> decode_gb18030(std::string_view bytes) {
    std::string out;
    // Marks the first byte not yet converted. For the bytes 41 80 42, the 0x80 flushes "A", the
    // euro sign is appended, run_start becomes 2, and the last flush converts "B".
    std::size_t run_start = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) -> bool {
        if (end <= run_start) return true;
        auto part = icu_decode("gb18030", bytes.substr(run_start, end - run_start));
        if (!part) return false;
        out.append(*part);
        return true;
    };
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The scan steps over whole characters, so 0x80 is seen here only where a character
        // starts. As the second byte of a pair, as in 81 80, it is skipped by the branch below and
        // stays in the run for ICU.
        if (b == 0x80) {
            if (!flush(i)) return std::nullopt;
            append_utf8(out, 0x20AC);
            run_start = ++i;
        } else if (b >= 0x81 && b <= 0xFE && i + 1 < bytes.size()) {
            // A digit as second byte marks a four-byte sequence, and the step is limited to the
            // bytes left. These steps only find character boundaries; ICU does the decoding and
            // replaces what is malformed.
            const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            if (b1 >= 0x30 && b1 <= 0x39)
                i += std::min<std::size_t>(4, bytes.size() - i);
            else if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE))
                i += 2;
            else
                i += 1;  // the byte after a failed lead is read again on its own
        } else {
            ++i;
        }
    }
    if (!flush(bytes.size())) return std::nullopt;
    return out;
}

struct MultiByte {
    std::string_view encoding;
    const char* icu_name;
};
// Some names open a wider converter than they suggest: euc-kr is read as windows-949 and shift_jis
// as Windows-31J, so their vendor extensions decode too.
constexpr MultiByte kMultiByte[] = {
    {"big5", "Big5-HKSCS"},     {"euc-jp", "EUC-JP"},          {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "Windows-31J"}, {"euc-kr", "windows-949"},
};

}  // namespace

// Names are compared exactly, so they must have the lower-case spelling of the label table; a raw
// label from a message has to pass through encoding_for_label first.
std::optional<std::string> decode_with_encoding(std::string_view encoding, std::string_view bytes) {
    if (encoding == "utf-8") return utf8_lossy(bytes);
    if (encoding == "utf-16le") return decode_utf16(bytes, false);
    if (encoding == "utf-16be") return decode_utf16(bytes, true);
    if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
    // Input of whatever length becomes a single U+FFFD, and empty input stays empty.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == "gbk" || encoding == "gb18030") return decode_gb18030(bytes);
    // The first call to get this far builds all the tables, even if the name turns out to be a
    // multi-byte one.
    const auto& tables = single_byte_tables();
    if (auto it = tables.find(encoding); it != tables.end()) return decode_single_byte(it->second, bytes);
    for (const auto& mb : kMultiByte)
        if (mb.encoding == encoding) return icu_decode(mb.icu_name, bytes);
    return std::nullopt;
}

namespace {

// The label cut at "*" (RFC 2231 language), stripped of white space and quotes.
std::string_view bare_label(std::string_view label) {
    // The order matters for a label such as "utf-8"*en, quotes included: once the star and
    // language are cut, the closing quote is last and can be stripped. Spaces inside the quotes
    // remain here and are trimmed by encoding_for_label.
    if (auto star = label.find('*'); star != std::string_view::npos) label = label.substr(0, star);
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!label.empty() && is_ws(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ws(label.back())) label.remove_suffix(1);
    while (!label.empty() && label.front() == '"') label.remove_prefix(1);
    while (!label.empty() && label.back() == '"') label.remove_suffix(1);
    return label;
}

}  // namespace

std::string decode_charset(std::string_view label, std::string_view bytes) {
    // Both steps can fail, the label lookup and the decoder, and either failure leads to the lossy
    // UTF-8 line below.
    if (auto enc = encoding_for_label(bare_label(label)))
        if (auto text = decode_with_encoding(*enc, bytes)) return std::move(*text);
    return utf8_lossy(bytes);
}

std::string decode_charset_moved(std::string_view label, std::string bytes) {
    const auto enc = encoding_for_label(bare_label(label));
    // UTF-8 is kept away from decode_with_encoding, which sees only a view and has to build a new
    // string. The last line can hand over the buffer itself, and bytes is still intact there if
    // another decoder gave nothing.
    if (enc && *enc != "utf-8")
        if (auto text = decode_with_encoding(*enc, bytes)) return std::move(*text);
    return utf8_lossy_moved(std::move(bytes));
}

}  // namespace velta::mail
