/*
 * Walks the DER of a certificate field by field in its fixed order, with one cursor that moves
 * past each element as it is read. Broken structure in the walk gives no result, while some
 * unreadable details only leave their field unset. Names and algorithms are handed to the helpers
 * in parsed_name, and extensions are read last because they may supply the e-mail addresses. The
 * signature after the signed part is not looked at.
 */
#include "mail/security/x509/parsed_certificate.h"

#include "mail/security/der/der_oid.h"
#include "mail/security/der/der_time.h"
#include "mail/security/utf8_check.h"
#include "mail/security/x509/parsed_name.h"

namespace velta::mail {

namespace {

// Reads the extensions SEQUENCE; false fails the whole certificate.
bool read_extensions(ByteView ext_content, ParsedCertificate& pc, std::vector<std::string>& san_emails) {
    ByteView outer = ext_content;
    auto seq = der_expect(outer, 0x30);
    if (!seq) return false;
    ByteView entries = seq->content;
    while (true) {
        auto entry = der_next(entries);
        if (entry.step == DerStep::End) return true;
        if (entry.step == DerStep::Malformed) return false;
        ByteView in = entry.element.content;
        auto id = der_expect(in, 0x06);
        if (!id) return false;
        // The optional critical flag is stepped over and its value is not kept, so an unknown
        // critical extension does not fail the reading.
        if (der_optional(in, 0x01).presence == DerPresence::Error) return false;
        auto value = der_expect(in, 0x04);
        if (!value) return false;
        const std::string oid = der_oid_to_string(id->content);
        if (oid == "2.5.29.17") {
            auto names = der_read_element(value->content, 0);
            if (!names) return false;
            ByteView gn = names->content;
            while (true) {
                auto n = der_next(gn);
                if (n.step == DerStep::End) break;
                if (n.step == DerStep::Malformed) return false;
                // Tag 0x81 is an rfc822Name. Other kinds of name, and addresses that are not valid
                // UTF-8, are passed over without failing the certificate.
                if (n.element.tag == 0x81 && is_valid_utf8(n.element.content))
                    san_emails.emplace_back(n.element.content.begin(), n.element.content.end());
            }
        } else if (oid == "2.5.29.14") {
            auto kid = der_read_element(value->content, 0);
            // An unreadable key identifier leaves the field unset, whereas a broken key usage
            // below fails the certificate.
            pc.subject_key_id = kid ? std::optional<ByteView>(kid->content) : std::nullopt;
        } else if (oid == "2.5.29.15") {
            auto bits = der_read_element(value->content, 0);
            if (!bits || bits->tag != 0x03) return false;
            const ByteView c = bits->content;
            std::uint16_t v = 0;
            // c[0] counts the unused bits, so the flags start at c[1]: content 05 A0 gives 0xA000.
            // Content without flag bytes gives 0, which differs from the unset field of a
            // certificate without the extension.
            if (c.size() >= 2) v = static_cast<std::uint16_t>(c[1] << 8);
            if (c.size() >= 3) v = static_cast<std::uint16_t>(v | c[2]);
            pc.key_usage = v;
        }
    }
}

}  // namespace

std::optional<ParsedCertificate> der_parse_certificate(ByteView bytes) {
    auto cert = der_read_element(bytes, 0);
    if (!cert || der_at_end(cert->content)) return std::nullopt;
    ParsedCertificate pc;
    pc.der = cert->raw;

    ByteView outer = cert->content;
    auto tbs = der_expect(outer, 0x30);
    if (!tbs || tbs->content.empty()) return std::nullopt;
    ByteView c = tbs->content;

    // The version is optional in the encoding, being left out for version 1, so it is recognised
    // by its tag. Reading c[0] relies on the empty check above.
    if (c[0] == 0xA0) {
        auto version = der_next(c);
        if (version.step != DerStep::Element || der_at_end(c)) return std::nullopt;
    }
    auto serial = der_expect(c, 0x02);
    if (!serial || der_at_end(c)) return std::nullopt;
    pc.serial = serial->content;
    auto sig = der_expect(c, 0x30);
    if (!sig || der_at_end(c)) return std::nullopt;

    auto issuer = der_expect(c, 0x30);
    if (!issuer) return std::nullopt;
    // Kept with its tag and length, the same form that TrustAnchors::with_subject compares.
    pc.issuer_der = issuer->raw;
    auto issuer_name = der_parse_name(issuer->content);
    if (!issuer_name) return std::nullopt;
    pc.issuer = std::move(issuer_name->display);

    auto validity = der_expect(c, 0x30);
    if (!validity) return std::nullopt;
    {
        // Times that cannot be read leave their fields unset, so callers must handle a certificate
        // without dates.
        ByteView v = validity->content;
        auto nb = der_next(v);
        if (nb.step == DerStep::Element) {
            pc.not_before = der_time_to_unix(nb.element);
            auto na = der_next(v);
            if (na.step == DerStep::Element) pc.not_after = der_time_to_unix(na.element);
        }
    }

    auto subject = der_expect(c, 0x30);
    if (!subject) return std::nullopt;
    auto subject_name = der_parse_name(subject->content);
    if (!subject_name) return std::nullopt;
    pc.subject_cn = std::move(subject_name->common_name);

    auto spki = der_expect(c, 0x30);
    if (!spki) return std::nullopt;
    pc.spki_der = spki->raw;
    {
        ByteView s = spki->content;
        auto alg = der_expect(s, 0x30);
        if (!alg) return std::nullopt;
        auto algorithm = der_parse_algorithm(alg->content);
        if (!algorithm) return std::nullopt;
        pc.key_algorithm = std::move(algorithm->oid);
        pc.key_parameters = std::move(algorithm->parameter);
        auto key = der_expect(s, 0x03);
        if (!key || key->content.empty()) return std::nullopt;
        // The first content byte counts unused bits and is not part of the key; the empty check
        // above keeps the cut in range.
        pc.public_key = key->content.subspan(1);
    }

    std::vector<std::string> san_emails;
    while (true) {
        auto next = der_next(c);
        if (next.step == DerStep::End) break;
        if (next.step == DerStep::Malformed) return std::nullopt;
        // The optional unique identifiers may come before the extensions, so elements with another
        // tag are skipped.
        if (next.element.tag == 0xA3 && !read_extensions(next.element.content, pc, san_emails)) return std::nullopt;
    }
    // Subject addresses are used when no SAN address was collected, which includes a SAN holding
    // just DNS names. Only the common name was moved out of `subject_name` earlier, so its
    // addresses are still there.
    pc.emails = san_emails.empty() ? std::move(subject_name->emails) : std::move(san_emails);
    return pc;
}

}  // namespace velta::mail
