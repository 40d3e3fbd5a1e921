#pragma once
// The digest a SignerInfo names, and computing it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

enum class DigestKind : std::uint8_t { Sha1, Sha256, Sha384, Sha512 };

std::optional<DigestKind> digest_kind_from_oid(std::string_view oid);
// SHA-256/384/512 in one pass; SHA-1 is refused before any digest is made,
// so it gives an empty buffer here.
std::vector<std::uint8_t> digest_by_kind(DigestKind kind, ByteView bytes);
// "SHA-1", "SHA-256", "SHA-384", "SHA-512".
std::string_view digest_name(DigestKind kind);

}  // namespace velta::mail
