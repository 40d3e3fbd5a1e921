/*
 * Cleans, checks, parses and formats contact names and mail addresses, and makes the keys and
 * accent-free text to compare them by. The character tests share one UTF-8 walk that hands out
 * each code point with its source bytes, so text is cut and copied on code point boundaries.
 * format_mailbox relies on clean_contact_name to decide whether a name is worth showing beside the
 * address.
 */
#include "storage/db/contact_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "core/ui_language.h"
#include "text/unicode_text.h"

namespace velta::storage {

namespace {

// The bytes are a view into the walked text, which must outlive the CodePoint.
struct CodePoint {
    UChar32 c;
    std::string_view bytes;
};

// Calls `each` for every code point (-1 for a malformed sequence) without
// collecting them; the address book runs these walks for every contact.
template <class F>
void for_each_code_point(std::string_view s, F&& each) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i forward even over a malformed sequence, so the walk ends, and the bytes
        // passed on are the original ones.
        U8_NEXT(p, i, n, c);
        if (!each(CodePoint{c, s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start))})) return;
    }
}

std::vector<CodePoint> code_points(std::string_view s) {
    std::vector<CodePoint> out;
    for_each_code_point(s, [&](const CodePoint& cp) {
        out.push_back(cp);
        return true;
    });
    return out;
}

// ASCII answered here: its White_Space characters are TAB to CR and the space.
bool is_space(UChar32 c) {
    if (c >= 0 && c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c >= 0 && u_isUWhiteSpace(c);
}
bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

// Split on white space, joined with single spaces.
std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool pending = false;
    for_each_code_point(s, [&](const CodePoint& cp) {
        if (is_space(cp.c)) {
            // A space is owed only once something has been written, and paid before the next
            // visible character. This drops leading and trailing white space: "  a  b " becomes "a
            // b".
            pending = !out.empty();
            return true;
        }
        if (pending) out += ' ';
        pending = false;
        out.append(cp.bytes);
        return true;
    });
    return out;
}

bool iequal_ascii(std::string_view a, std::string_view b) {
    return mail::ascii_lower(a) == mail::ascii_lower(b);
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Appends to `out` without clearing it. Only lower-case precomposed letters are folded, so text
// should be lowered first: "é" gives "e", but "É" passes unchanged. The ligature U+0153 becomes a
// single "o".
void fold_accents(std::string& out, std::string_view text) {
    for_each_code_point(text, [&](const CodePoint& cp) {
        const UChar32 c = cp.c;
        if (c >= 0xE0 && c <= 0xE6) out += 'a';
        else if (c == 0xE7) out += 'c';
        else if (c >= 0xE8 && c <= 0xEB) out += 'e';
        else if (c >= 0xEC && c <= 0xEF) out += 'i';
        else if (c == 0xF1) out += 'n';
        else if ((c >= 0xF2 && c <= 0xF6) || c == 0x153) out += 'o';
        else if (c >= 0xF9 && c <= 0xFC) out += 'u';
        else if (c == 0xFD || c == 0xFF) out += 'y';
        else out.append(cp.bytes);
        return true;
    });
}

// Returns no name when nothing useful is left: an empty text, one that merely repeats the address,
// or one with a control character. Tabs and line breaks count as white space and have become
// spaces before that test.
std::optional<std::string> clean_contact_name(const std::optional<std::string>& name, std::string_view address) {
    if (!name) return std::nullopt;
    std::string s = collapse_spaces(*name);
    std::string_view v = s;
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    v = mail::trim_unicode_space(v);
    if (v.empty() || iequal_ascii(v, address)) return std::nullopt;
    bool control = false;
    std::size_t kept = 0, end = 0;
    for_each_code_point(v, [&](const CodePoint& cp) {
        if (is_control(cp.c)) {
            control = true;
            return false;
        }
        // Keeps at most 120 code points, with `end` as the byte offset after the last one kept.
        // The walk goes on past the limit, so a control character further back still rejects the
        // name.
        if (kept < 120) {
            ++kept;
            end = static_cast<std::size_t>(cp.bytes.data() + cp.bytes.size() - v.data());
        }
        return true;
    });
    if (control) return std::nullopt;
    return std::string(v.substr(0, end));
}

bool is_plausible_address(std::string_view a) {
    const auto at = a.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view domain = a.substr(at + 1);
    if (domain.empty() || domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos)
        return false;
    bool plain = true;
    for_each_code_point(a, [&](const CodePoint& cp) {
        plain = !(is_space(cp.c) || is_control(cp.c) || cp.c == ',' || cp.c == '<' || cp.c == '>');
        return plain;
    });
    return plain;
}

std::pair<std::string, std::optional<std::string>> parse_mailbox(std::string_view text) {
    const std::string_view t = mail::trim_unicode_space(text);
    const auto lt = t.rfind('<');
    const auto gt = t.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
        std::string addr(mail::trim_unicode_space(t.substr(lt + 1, gt - lt - 1)));
        std::string_view n = mail::trim_unicode_space(t.substr(0, lt));
        while (!n.empty() && n.front() == '"') n.remove_prefix(1);
        while (!n.empty() && n.back() == '"') n.remove_suffix(1);
        n = mail::trim_unicode_space(n);
        return {std::move(addr), n.empty() ? std::nullopt : std::optional<std::string>(n)};
    }
    return {std::string(t), std::nullopt};
}

Result<std::string> format_mailbox(std::string_view address, const std::optional<std::string>& name) {
    for (const auto& cp : code_points(address))
        if (is_control(cp.c))
            return AppError::invalid(std::string(localized("adresse invalide pour un en-tête de courriel",
                                                           "address not allowed in a mail header",
                                                           "Adresse in einem Mail-Header unzulässig")));
    // Tested on the raw name, because the cleaning below would turn a line break into a space and
    // hide it.
    if (name && has_line_break(*name))
        return AppError::invalid(std::string(localized("nom invalide pour un en-tête de courriel",
                                                       "name not allowed in a mail header",
                                                       "Name in einem Mail-Header unzulässig")));
    auto cleaned = clean_contact_name(name, address);
    if (!cleaned) return std::string(address);
    std::string n = *cleaned;
    // These characters have a meaning in an address list, so they become spaces and the runs are
    // collapsed: "Doe, Jane" is written as "Doe Jane".
    for (char& c : n)
        if (c == '<' || c == '>' || c == '"' || c == ',' || c == ';') c = ' ';
    return collapse_spaces(n) + " <" + std::string(address) + ">";
}

std::string contact_address_key(std::string_view address) {
    return mail::unicode_lower(mail::trim_unicode_space(address));
}

}  // namespace velta::storage
