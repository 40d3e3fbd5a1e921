/*
 * Maps digest identifiers to an enum, and the enum to OpenSSL digests and display names.
 */
#include "mail/security/digest_kind.h"

#include <openssl/evp.h>

namespace velta::mail {

// Matches the dotted text exactly, so it expects the form der_oid_to_string gives; other
// identifiers yield none.
std::optional<DigestKind> digest_kind_from_oid(std::string_view oid) {
    if (oid == "1.3.14.3.2.26") return DigestKind::Sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return DigestKind::Sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return DigestKind::Sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return DigestKind::Sha512;
    return std::nullopt;
}

std::vector<std::uint8_t> digest_by_kind(DigestKind kind, ByteView bytes) {
    // SHA-1 falls through to nullptr here, although digest_kind_from_oid recognises it and
    // digest_name can still name it.
    const EVP_MD* md = kind == DigestKind::Sha256 ? EVP_sha256()
                       : kind == DigestKind::Sha384 ? EVP_sha384()
                       : kind == DigestKind::Sha512 ? EVP_sha512()
                                                    : nullptr;
    if (!md) return {};
    // Sized before the call because EVP_Digest writes into the buffer given: 32 bytes for SHA-256.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, md, nullptr);
    return out;
}

std::string_view digest_name(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1: return "SHA-1";
        case DigestKind::Sha256: return "SHA-256";
        case DigestKind::Sha384: return "SHA-384";
        case DigestKind::Sha512: return "SHA-512";
    }
    return "";
}

}  // namespace velta::mail
