/*
 * Turns the DER of a Name into display text, a common name and e-mail addresses, and reads
 * algorithm identifiers. Attribute values in several string types are converted to UTF-8 first.
 * Broken structure fails the whole name, but an attribute with an unknown type or unreadable text
 * is just left out.
 */
#include "mail/security/x509/parsed_name.h"

#include <string_view>

#include "mail/security/der/der_oid.h"
#include "mail/security/utf8_check.h"

namespace velta::mail {

namespace {

// Does not check its input: the callers here pass single bytes or values already cleared of
// surrogates. U+20AC, for example, becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> bmp_to_utf8(ByteView s) {
    std::string out;
    const std::size_t n = s.size() / 2;  // a trailing odd byte is dropped
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = (static_cast<std::uint32_t>(s[2 * i]) << 8) | s[2 * i + 1];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate in the last unit has no partner, and reading one would run past the
            // end.
            if (i + 1 >= n) return std::nullopt;
            const std::uint32_t lo = (static_cast<std::uint32_t>(s[2 * i + 2]) << 8) | s[2 * i + 3];
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of `i` skips the second half.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, u);
    }
    return out;
}

std::optional<std::string> value_text(const DerElement& v) {
    switch (v.tag) {
        // UTF8String, PrintableString and IA5String share one check, since ASCII is valid UTF-8 as
        // it stands.
        case 0x0C:
        case 0x13:
        case 0x16:
            if (!is_valid_utf8(v.content)) return std::nullopt;
            return std::string(v.content.begin(), v.content.end());
        case 0x14: {  // TeletexString, read as ISO-8859-1
            std::string out;
            // Each byte is its own code point, so E9 becomes C3 A9.
            for (std::uint8_t b : v.content) append_utf8(out, b);
            return out;
        }
        case 0x1E:
            return bmp_to_utf8(v.content);
        default:
            return std::nullopt;
    }
}

// An empty label tells der_parse_name to leave the attribute out.
std::string_view label_of(std::string_view oid) {
    if (oid == "2.5.4.3") return "CN";
    if (oid == "2.5.4.6") return "C";
    if (oid == "2.5.4.7") return "L";
    if (oid == "2.5.4.10") return "O";
    if (oid == "2.5.4.11") return "OU";
    if (oid == "1.2.840.113549.1.9.1") return "E";
    return {};
}

}  // namespace

std::optional<ParsedName> der_parse_name(ByteView content) {
    ParsedName name;
    ByteView rdns = content;
    while (true) {
        auto rdn = der_next(rdns);
        if (rdn.step == DerStep::End) break;
        if (rdn.step == DerStep::Malformed) return std::nullopt;
        ByteView atvs = rdn.element.content;
        // One RDN may hold several attributes. They are joined with the same comma as separate
        // RDNs, so the display text does not show the grouping.
        while (true) {
            auto atv = der_next(atvs);
            if (atv.step == DerStep::End) break;
            if (atv.step == DerStep::Malformed) return std::nullopt;
            ByteView inner = atv.element.content;
            auto type = der_expect(inner, 0x06);
            if (!type) return std::nullopt;
            auto value = der_next(inner);
            if (value.step != DerStep::Element) return std::nullopt;
            const std::string oid = der_oid_to_string(type->content);
            const std::string_view label = label_of(oid);
            // Skipped only after its type and value were read, so a malformed attribute fails the
            // name even if its type is unknown.
            if (label.empty()) continue;
            auto text = value_text(value.element);
            if (!text) continue;
            if (!name.display.empty()) name.display += ", ";
            name.display += label;
            name.display += '=';
            name.display += *text;
            // The first readable common name wins; later ones still appear in the display text.
            if (label == "CN" && !name.common_name) name.common_name = *text;
            if (label == "E") name.emails.push_back(*text);
        }
    }
    return name;
}

std::optional<AlgorithmId> der_parse_algorithm(ByteView content) {
    ByteView cursor = content;
    auto oid = der_expect(cursor, 0x06);
    if (!oid) return std::nullopt;
    AlgorithmId out{der_oid_to_string(oid->content), std::nullopt};
    auto param = der_next(cursor);
    // Only an identifier is kept as parameter, as for the named curve of an EC key. The NULL of an
    // RSA key, a missing parameter or a malformed one leaves it unset without failing.
    if (param.step == DerStep::Element && param.element.tag == 0x06)
        out.parameter = der_oid_to_string(param.element.content);
    return out;
}

}  // namespace velta::mail
