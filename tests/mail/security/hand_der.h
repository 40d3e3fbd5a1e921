/*
 * Builds DER byte strings by nesting small helpers, each returning a finished vector that the next
 * one wraps. tlv adds a tag and length, and seq, oid, text_value, octets and integer rest on it or
 * on the DER writer. The results fill a TbsSpec, which certificate() turns into a whole X.509
 * certificate. Contents are not checked, so malformed values pass through unchanged inside correct
 * lengths.
 */
#pragma once
// Hand-built DER for the cases the openssl command cannot make: odd names,
// odd extensions, structures a hostile sender might send.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/security/der/der_oid.h"
#include "mail/security/der/der_writer.h"

namespace velta::mail::hand {

using B = std::vector<std::uint8_t>;

// Spaces may stand between pairs, so "01 00 01" gives three bytes. A single digit left at the end
// is dropped, and std::stoi throws when a pair does not start with a hex digit.
inline B hex(std::string_view h) {
    B out;
    for (std::size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') { ++i; continue; }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}
inline B cat(std::initializer_list<B> parts) {
    B out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline B tlv(std::uint8_t tag, const B& content) { return der_write_tlv(tag, content); }
inline B seq(std::initializer_list<B> parts) { return tlv(0x30, cat(parts)); }
inline B oid(std::string_view text) { return der_write_oid(text); }
inline B text_value(std::uint8_t tag, std::string_view s) { return tlv(tag, B(s.begin(), s.end())); }
inline B octets(const B& b) { return tlv(0x04, b); }
inline B integer(const B& b) { return tlv(0x02, b); }

// One attribute per RDN, in the order given.
inline B name(std::initializer_list<std::pair<std::string_view, B>> attrs) {
    B rdns;
    for (const auto& [type, value] : attrs) {
        const B atv = seq({oid(type), value});
        const B set = tlv(0x31, atv);
        rdns.insert(rdns.end(), set.begin(), set.end());
    }
    return tlv(0x30, rdns);
}
inline B cn(std::string_view s) { return name({{"2.5.4.3", text_value(0x0C, s)}}); }

inline B extension(std::string_view id, const B& value, bool critical = false) {
    // DER leaves out a value equal to its default, so a non-critical extension has no BOOLEAN at
    // all.
    if (critical) return seq({oid(id), hex("01 01 FF"), octets(value)});
    return seq({oid(id), octets(value)});
}
inline B san_emails(std::initializer_list<std::string_view> emails) {
    B names;
    for (auto e : emails) {
        // 0x81 is context tag 1 of GeneralName, an rfc822Name.
        const B n = text_value(0x81, e);
        names.insert(names.end(), n.begin(), n.end());
    }
    return extension("2.5.29.17", tlv(0x30, names));
}

// A fake RSA key of `bytes` modulus bytes (top bit set) inside a SubjectPublicKeyInfo.
inline B rsa_spki(std::size_t bytes) {
    // Needs at least one byte, since the first is overwritten below.
    B n(bytes, 0x55);
    n[0] = 0xC1;
    n.back() |= 1;
    // INTEGER is signed: without the zero byte a leading 0xC1 would read as negative. 256 modulus
    // bytes thus become 257 content bytes.
    n.insert(n.begin(), 0x00);
    const B key = seq({integer(n), integer(hex("01 00 01"))});
    // The 00 ahead of the key is the BIT STRING's count of unused bits.
    return seq({seq({oid("1.2.840.113549.1.1.1"), hex("05 00")}), tlv(0x03, cat({hex("00"), key}))});
}

struct TbsSpec {
    // Content bytes only; certificate() adds the INTEGER header. The other fields hold complete
    // elements.
    B serial = hex("01");
    B issuer = cn("Issuer");
    B validity = seq({text_value(0x17, "200101000000Z"), text_value(0x17, "400101000000Z")});
    B subject = cn("Subject");
    B spki = rsa_spki(256);
    std::vector<B> extensions;
};

// Signature fields are placeholders: the reader never looks at them.
inline B certificate(const TbsSpec& s) {
    B tbs_content = cat({tlv(0xA0, integer(hex("02"))), integer(s.serial),
                         seq({oid("1.2.840.113549.1.1.11"), hex("05 00")}), s.issuer, s.validity, s.subject, s.spki});
    // With no extensions the [3] wrapper is left out too, as an empty list is not valid there.
    if (!s.extensions.empty()) {
        B exts;
        for (const auto& e : s.extensions) exts.insert(exts.end(), e.begin(), e.end());
        const B wrapped = tlv(0xA3, tlv(0x30, exts));
        tbs_content.insert(tbs_content.end(), wrapped.begin(), wrapped.end());
    }
    return seq({tlv(0x30, tbs_content), seq({oid("1.2.840.113549.1.1.11"), hex("05 00")}), tlv(0x03, hex("00 AA"))});
}

}  // namespace velta::mail::hand
