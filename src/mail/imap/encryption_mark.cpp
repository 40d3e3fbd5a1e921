/*
 * Decides whether a message arrived encrypted by testing the top of its body structure, then the
 * first child if the top is multipart/mixed. Each candidate passes as a PGP multipart/encrypted by
 * its protocol parameter, or as a pkcs7-mime part by its smime-type or, failing that, its leading
 * bytes. No deeper level is searched.
 */
#include "mail/imap/encryption_mark.h"

#include <span>
#include <string>

#include "core/ascii_case.h"
#include "mail/imap/preview_snippet.h"
#include "mail/security/cms/content_info.h"

namespace velta::imap {

namespace {

std::optional<std::string_view> mark_param(const BodyStructure& part, std::string_view name) {
    for (const auto& [key, value] : part.params)
        if (ascii_iequals(key, name)) return std::string_view(value);
    return std::nullopt;
}

bool mark_is_pgp_encrypted(const BodyStructure& part) {
    if (part.type != "multipart" || !ascii_iequals(part.subtype, "encrypted")) return false;
    const auto protocol = mark_param(part, "protocol");
    return protocol && ascii_iequals(*protocol, "application/pgp-encrypted");
}

bool mark_is_pkcs7_mime(const BodyStructure& part) {
    return ascii_iequals(part.type, "application") &&
           (ascii_iequals(part.subtype, "pkcs7-mime") || ascii_iequals(part.subtype, "x-pkcs7-mime"));
}

bool mark_holds_enveloped_data(const BodyStructure& part, std::optional<std::string_view> head) {
    // A given smime-type settles the matter either way: "signed-data" returns false without a look
    // at the bytes.
    if (const auto smime_type = mark_param(part, "smime-type"))
        return ascii_iequals(*smime_type, "enveloped-data") || ascii_iequals(*smime_type, "authenveloped-data");
    // Older senders leave smime-type out for signed and encrypted data alike.
    if (!head) return false;
    // BODY[1] arrives still in its transfer encoding, and only its beginning was fetched, so the
    // base64 may stop mid-group; hence a prefix decoder. Other encodings are read as they are.
    const std::string bytes = part.encoding && ascii_iequals(*part.encoding, "base64") ? decode_base64_prefix(*head)
                                                                                       : std::string(*head);
    const auto type = mail::cms_content_type_at_start(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return type == mail::kOidEnvelopedData || type == mail::kOidAuthEnvelopedData;
}

bool mark_is_encrypted_body(const BodyStructure& part, std::optional<std::string_view> head) {
    return mark_is_pgp_encrypted(part) || (mark_is_pkcs7_mime(part) && mark_holds_enveloped_data(part, head));
}

}  // namespace

// The same bytes serve both candidates: in IMAP, BODY[1] is the body itself when the message is
// not multipart, and the first child when it is.
bool structure_arrived_encrypted(const BodyStructure& top, std::optional<std::string_view> part1_head) {
    if (mark_is_encrypted_body(top, part1_head)) return true;
    if (top.type != "multipart" || !ascii_iequals(top.subtype, "mixed") || top.parts.empty()) return false;
    // A file sent along first is a file, not the message's body.
    const BodyStructure& first = top.parts.front();
    if (first.disposition && ascii_iequals(*first.disposition, "attachment")) return false;
    return mark_is_encrypted_body(first, part1_head);
}

}  // namespace velta::imap
