/*
 * Opens the outer layer of a CMS object and lists whom enveloped data is addressed to, without
 * decrypting. The recipient listing first goes through the ContentInfo parser, then walks the
 * envelope by consuming elements from the front of a view. It is lenient: once the version has
 * been read, damage mostly shortens the list instead of failing the call.
 */
#include "mail/security/cms/content_info.h"

#include "mail/security/colon_hex.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/x509/parsed_name.h"

namespace velta::mail {

// der_expect moves `c` past the element it accepts, so the type must be read before the [0]
// wrapper. The content stays a view into `bytes`; only the OID text is owned.
std::optional<ContentInfo> cms_parse_content_info(ByteView bytes) {
    auto outer = der_read_element(bytes, 0);
    if (!outer || outer->tag != 0x30 || der_at_end(outer->content)) return std::nullopt;
    ByteView c = outer->content;
    auto type = der_expect(c, 0x06);
    if (!type) return std::nullopt;
    auto content = der_expect(c, 0xA0);
    if (!content) return std::nullopt;
    return ContentInfo{der_oid_to_string(type->content), *content};
}

// None and an empty list differ: none means this is not readable enveloped data, an empty list
// that no recipient could be named.
std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView der) {
    auto ci = cms_parse_content_info(der);
    if (!ci || (ci->content_type != kOidEnvelopedData && ci->content_type != kOidAuthEnvelopedData))
        return std::nullopt;
    ByteView outer = ci->content.content;
    auto env = der_expect(outer, 0x30);
    if (!env || env->content.empty()) return std::nullopt;
    ByteView c = env->content;
    if (!der_expect(c, 0x02)) return std::nullopt;
    std::vector<std::string> out;
    if (der_at_end(c)) return out;
    // The optional originator stands before the recipients and is skipped. The end test above
    // makes reading c[0] possible.
    if (c[0] == 0xA0) {
        auto originator = der_next(c);
        if (originator.step != DerStep::Element) return std::nullopt;
        if (der_at_end(c)) return out;
    }
    auto infos = der_next(c);
    if (infos.step != DerStep::Element || infos.element.tag != 0x31) return out;
    ByteView ri = infos.element.content;
    while (true) {
        auto info = der_next(ri);
        // A broken element ends the walk, and the recipients found so far are kept.
        if (info.step != DerStep::Element) break;
        if (info.element.tag != 0x30) continue;  // other recipient kinds are not listed
        ByteView in = info.element.content;
        // Skips the recipient's version, so that the next element is its identifier.
        if (der_next(in).step != DerStep::Element) continue;
        auto id = der_next(in);
        if (id.step != DerStep::Element) continue;
        // Tag 0x80 is a subject key identifier, 0x30 an issuer with a serial number.
        if (id.element.tag == 0x80) {
            out.push_back(colon_hex(id.element.content));
        } else if (id.element.tag == 0x30) {
            ByteView ias = id.element.content;
            auto issuer = der_expect(ias, 0x30);
            if (!issuer) continue;
            auto serial = der_expect(ias, 0x02);
            if (!serial) continue;
            auto name = der_parse_name(issuer->content);
            if (!name) continue;
            // The escaped bytes are the UTF-8 form of the middle dot.
            out.push_back(name->display + " \xC2\xB7 " + colon_hex(serial->content));
        }
    }
    return out;
}

}  // namespace velta::mail
