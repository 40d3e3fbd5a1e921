/*
 * Decides how the domain after the last @ of an address is displayed and whether it is flagged as
 * suspicious. domain_display trims the domain, settles names with invisible characters and plain
 * ASCII names early, and sends the rest through ICU's IDNA conversion to ASCII and back. Where
 * that conversion refuses a name, the label-wise decoder built on punycode_decode supplies both
 * forms. The Unicode form is then judged by its scripts and look-alike letters, and the verdict
 * selects which form is shown.
 */
#include "mail/mime/domain_display.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::mail {
namespace {

bool is_invisible(UChar32 c) {
    return (c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
           (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// Cyrillic letters drawn like Latin ones, such as U+0430 for a and U+0440 for p. The entries are
// lower case, so a character has to be lowered before it is looked up here.
constexpr UChar32 kLookAlikes[] = {0x0430, 0x0435, 0x043E, 0x0440, 0x0441, 0x0443, 0x0445, 0x0456,
                                   0x0458, 0x0455, 0x04BB, 0x0501, 0x051B, 0x051D, 0x04CF};

std::vector<UChar32> code_points(std::string_view s) {
    std::vector<UChar32> out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int64_t>(s.size());
    for (std::int64_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The result has at least one element: an empty string yields one empty label, and a..b yields an
// empty label in the middle.
std::vector<std::string_view> labels_of(std::string_view d) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto dot = d.find('.', start);
        out.push_back(d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// The URL standard's domain-to-ASCII flags: no hyphen or DNS length checks.
constexpr uint32_t kIdnaOptions =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool forbidden_domain_code_point(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> idna(std::string_view in, bool to_ascii) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> h(uidna_openUTS46(kIdnaOptions, &err), uidna_close);
    if (U_FAILURE(err)) return std::nullopt;
    std::string out(in.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    err = U_ZERO_ERROR;
    const auto f = to_ascii ? uidna_nameToASCII_UTF8 : uidna_nameToUnicodeUTF8;
    const int32_t len = f(h.get(), in.data(), static_cast<int32_t>(in.size()), out.data(),
                          static_cast<int32_t>(out.size()), &info, &err);
    // ICU reports label problems in info.errors, not in err, so both are tested. A result too long
    // for the buffer arrives as a failure in err and also ends as nullopt.
    if (U_FAILURE(err) || (info.errors & ~kIgnoredErrors) != 0 || len < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    // The mapping can create ASCII delimiters, for instance a slash from the full-width U+FF0F, so
    // the check runs on the output rather than the input.
    if (to_ascii)
        for (char c : out)
            if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return out;
}

// A label may mix scripts only within one of the sets: Latin with Han and Hiragana passes, Latin
// with Cyrillic fails. std::includes needs both ranges in the same order, which std::set provides.
bool scripts_allowed(const std::set<UScriptCode>& scripts) {
    if (scripts.size() <= 1) return true;
    const std::set<UScriptCode> allowed[] = {
        {USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA},
        {USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_BOPOMOFO},
        {USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_HANGUL},
    };
    for (const auto& set : allowed)
        if (std::includes(set.begin(), set.end(), scripts.begin(), scripts.end())) return true;
    return false;
}

bool is_alphabetic(UChar32 c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool is_suspicious(std::string_view unicode_form) {
    if (has_invisible_chars(unicode_form)) return true;
    const auto labels = labels_of(unicode_form);
    for (auto label : labels) {
        std::set<UScriptCode> scripts;
        for (UChar32 c : code_points(label)) {
            UErrorCode err = U_ZERO_ERROR;
            const UScriptCode s = uscript_getScript(c, &err);
            if (U_SUCCESS(err) && s != USCRIPT_COMMON && s != USCRIPT_INHERITED) scripts.insert(s);
        }
        if (!scripts_allowed(scripts)) return true;
    }
    // Whole-label imitation is tested only under an ASCII last label. A Cyrillic name made of
    // look-alikes is flagged under com, but not under a Cyrillic top-level label.
    if (!labels.empty() && is_ascii(labels.back())) {
        for (auto label : labels) {
            bool any = false, all_lookalike = true;
            for (UChar32 c : code_points(label)) {
                if (!is_alphabetic(c)) continue;
                any = true;
                const UChar32 lower = u_tolower(c);
                if (std::find(std::begin(kLookAlikes), std::end(kLookAlikes), lower) == std::end(kLookAlikes))
                    all_lookalike = false;
            }
            // Digits and hyphens were skipped, so any keeps a label without letters, such as 123,
            // from counting as an imitation. One letter outside the table, such as U+043F, clears
            // the label.
            if (any && all_lookalike) return true;
        }
    }
    return false;
}

}  // namespace

bool has_invisible_chars(std::string_view text) {
    for (UChar32 c : code_points(text))
        if (is_invisible(c)) return true;
    return false;
}

std::string replace_invisible_chars(std::string_view text) {
    std::string out;
    for (UChar32 c : code_points(text)) append_utf8(out, is_invisible(c) ? 0xFFFD : static_cast<char32_t>(c));
    return out;
}

// RFC 3492 decoding of one label's basic and extended code points.
std::optional<std::string> punycode_decode(std::string_view input) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, initial_bias = 72,
                            initial_n = 128;
    std::vector<char32_t> output;
    // The last hyphen ends the literal ASCII part, since that part may hold hyphens itself.
    // Without one, the whole input is read as encoded digits.
    const auto delim = input.rfind('-');
    std::size_t b = 0;
    if (delim != std::string_view::npos) {
        for (std::size_t j = 0; j < delim; ++j) {
            if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
            output.push_back(static_cast<unsigned char>(input[j]));
        }
        b = delim + 1;
    }
    std::uint64_t n = initial_n, i = 0, bias = initial_bias;
    auto adapt = [](std::uint64_t delta, std::uint64_t numpoints, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / numpoints;
        std::uint64_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    // Each round reads one variable-length number and inserts one character. For mnchen-3ya the
    // digits 29, 24 and 0 with weights 1, 35 and 1225 give i = 869; with 7 possible positions, n
    // becomes 128 + 124 = 252 (ü) and i becomes 1, so the result is münchen.
    for (std::size_t in = b; in < input.size();) {
        const std::uint64_t oldi = i;
        std::uint64_t w = 1;
        for (std::uint64_t k = base;; k += base) {
            if (in >= input.size()) return std::nullopt;
            const char c = input[in++];
            std::uint64_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0' + 26);
            else if (c >= 'a' && c <= 'z') digit = static_cast<std::uint64_t>(c - 'a');
            else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint64_t>(c - 'A');
            else return std::nullopt;
            i += digit * w;
            // Checked after every digit: with i and w held to 31 bits and digit at most 35, the
            // 64-bit sum above cannot wrap.
            if (i > 0x7FFFFFFF) return std::nullopt;
            const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t) break;
            w *= base - t;
            if (w > 0x7FFFFFFF) return std::nullopt;
        }
        // The bias must be computed while i still holds the full sum, before the remainder below
        // reduces it to a position.
        bias = adapt(i - oldi, output.size() + 1, oldi == 0);
        n += i / (output.size() + 1);
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        i %= output.size() + 1;
        output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        // The next round continues after the inserted character. n is kept as well, so code points
        // are inserted in never decreasing order.
        ++i;
    }
    std::string out;
    for (char32_t c : output) append_utf8(out, c);
    return out;
}

std::pair<std::string, std::string> decode_idn_labels(std::string_view domain) {
    std::string lower = unicode_lower(domain);
    std::string unicode;
    bool first = true;
    for (auto label : labels_of(lower)) {
        if (!first) unicode.push_back('.');
        first = false;
        std::optional<std::string> decoded;
        // A label that is only xn-- or that fails to decode is kept in its lower-case form, so one
        // bad label does not spoil the others.
        if (label.size() > 4 && label.starts_with("xn--")) decoded = punycode_decode(label.substr(4));
        unicode.append(decoded ? *decoded : std::string(label));
    }
    return {std::move(lower), std::move(unicode)};
}

std::optional<DomainDisplay> domain_display(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view d = trim_unicode_space(address.substr(at + 1));
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    // This has to come before the IDNA step, which maps some of these characters, such as the soft
    // hyphen, to nothing and would hide them.
    if (has_invisible_chars(d)) return DomainDisplay{replace_invisible_chars(unicode_lower(d)), true};
    if (is_ascii(d)) {
        bool xn = false;
        for (auto label : labels_of(d))
            xn = xn || (label.size() >= 5 && lower_ascii(label.substr(0, 4)) == "xn--");
        if (!xn) return std::nullopt;
    }
    std::string ascii, unicode;
    auto a = idna(d, true);
    // The Unicode form is derived from the ASCII result, so both describe the same mapped name.
    std::optional<std::string> u = a ? idna(*a, false) : std::nullopt;
    if (a && u) {
        ascii = std::move(*a);
        unicode = std::move(*u);
    } else {
        std::tie(ascii, unicode) = decode_idn_labels(d);
    }
    const bool suspicious = is_suspicious(unicode);
    return DomainDisplay{suspicious ? ascii : unicode, suspicious};
}

}  // namespace velta::mail
