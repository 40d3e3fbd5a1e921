/*
 * Reads a DER SignedData structure front to back; it checks no signature. cms_parse_signed_data
 * takes the fields in their fixed order, each DER call moving the view past what it read, and
 * gives the signer entries to read_signer_info. A malformed part on the way rejects the whole
 * message with nullopt. Certificates, names and signatures remain views into the caller's buffer,
 * which must outlive the result, while the content is an owned copy.
 */
#include "mail/security/cms/signed_data.h"

#include "mail/security/cms/content_info.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/x509/parsed_name.h"

namespace velta::mail {

namespace {

std::optional<SignerInfo> read_signer_info(ByteView c) {
    SignerInfo si;
    if (!der_expect(c, 0x02)) return std::nullopt;
    auto id = der_next(c);
    if (id.step != DerStep::Element) return std::nullopt;
    // A [0] tag carries a key identifier, a SEQUENCE the issuer and serial. The issuer is kept as
    // a whole element, the serial as its bare content.
    if (id.element.tag == 0x80) {
        si.signer_id = KeyId{id.element.content};
    } else if (id.element.tag == 0x30) {
        ByteView ias = id.element.content;
        auto issuer = der_expect(ias, 0x30);
        if (!issuer) return std::nullopt;
        auto serial = der_expect(ias, 0x02);
        if (!serial) return std::nullopt;
        si.signer_id = IssuerAndSerial{issuer->raw, serial->content};
    } else {
        return std::nullopt;
    }
    auto digest = der_expect(c, 0x30);
    if (!digest) return std::nullopt;
    auto digest_alg = der_parse_algorithm(digest->content);
    if (!digest_alg) return std::nullopt;
    si.digest_algorithm = digest_alg->oid;
    si.digest_kind = digest_kind_from_oid(si.digest_algorithm);
    auto attrs = der_optional(c, 0xA0);
    if (attrs.presence == DerPresence::Error) return std::nullopt;
    // Kept under its [0] tag. The signature covers the same bytes under the SET OF tag 0x31, so a
    // verifier has to swap the first byte before hashing.
    if (attrs.presence == DerPresence::Present) si.signed_attrs = attrs.element;
    auto sig_alg = der_expect(c, 0x30);
    if (!sig_alg) return std::nullopt;
    auto sig_alg_id = der_parse_algorithm(sig_alg->content);
    if (!sig_alg_id) return std::nullopt;
    si.signature_algorithm = sig_alg_id->oid;
    {
        // Stepping over the OID leaves just the parameters: 05 00 for an RSA identifier with NULL,
        // an empty view when there are none.
        ByteView after = sig_alg->content;
        auto oid = der_next(after);
        (void)oid;
        si.signature_parameters = after;
    }
    auto sig = der_expect(c, 0x04);
    if (!sig) return std::nullopt;
    si.signature = sig->content;
    return si;
}

}  // namespace

std::optional<SignedData> cms_parse_signed_data(ByteView der) {
    auto ci = cms_parse_content_info(der);
    if (!ci || ci->content_type != kOidSignedData || ci->content.content.empty()) return std::nullopt;
    ByteView outer = ci->content.content;
    auto sd_el = der_expect(outer, 0x30);
    if (!sd_el) return std::nullopt;
    ByteView c = sd_el->content;
    if (!der_expect(c, 0x02) || der_at_end(c)) return std::nullopt;
    if (!der_expect(c, 0x31) || der_at_end(c)) return std::nullopt;
    auto encap = der_expect(c, 0x30);
    if (!encap) return std::nullopt;

    SignedData sd;
    {
        ByteView e = encap->content;
        if (!der_expect(e, 0x06)) return std::nullopt;
        auto econtent = der_optional(e, 0xA0);
        if (econtent.presence == DerPresence::Error) return std::nullopt;
        // Without eContent the signature is detached: content stays nullopt and the signed bytes
        // must come from elsewhere, such as the first part of a multipart/signed.
        if (econtent.presence == DerPresence::Present) {
            auto inner = der_read_element(econtent.element.content, 0);
            if (!inner) return std::nullopt;
            auto bytes = der_octet_string_bytes(*inner);
            if (!bytes) return std::nullopt;
            sd.content = std::move(*bytes);
        }
    }
    auto certs = der_optional(c, 0xA0);
    if (certs.presence == DerPresence::Error) return std::nullopt;
    if (certs.presence == DerPresence::Present) {
        ByteView cc = certs.element.content;
        while (true) {
            auto n = der_next(cc);
            if (n.step == DerStep::End) break;
            if (n.step == DerStep::Malformed) return std::nullopt;
            // Certificate forms under other tags are skipped, not refused.
            if (n.element.tag == 0x30) sd.certificates.push_back(n.element.raw);
        }
    }
    // CRLs are not kept, but have to be stepped over for the signer SET to come next.
    if (der_optional(c, 0xA1).presence == DerPresence::Error) return std::nullopt;
    auto signers = der_expect(c, 0x31);
    if (!signers) return std::nullopt;
    ByteView sc = signers->content;
    // An empty SET succeeds with no signers, so a caller must look at signer_infos; one unreadable
    // entry fails the whole parse.
    while (true) {
        auto n = der_next(sc);
        if (n.step == DerStep::End) break;
        if (n.step == DerStep::Malformed) return std::nullopt;
        auto si = read_signer_info(n.element.content);
        if (!si) return std::nullopt;
        sd.signer_infos.push_back(std::move(*si));
    }
    return sd;
}

}  // namespace velta::mail
