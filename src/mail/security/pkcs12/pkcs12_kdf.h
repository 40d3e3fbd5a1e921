#pragma once
// The key derivations of PKCS#12 files: the RFC 7292 appendix B derivation,
// PBKDF2 for PBES2, and the hashes they name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_bytes.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

// 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512.
enum class HashId : std::uint8_t { Sha1 = 0, Sha256 = 1, Sha384 = 2, Sha512 = 3 };

std::size_t hash_output_size(HashId h);
std::size_t hash_block_size(HashId h);
std::vector<std::uint8_t> digest_by_id(HashId h, ByteView data);

// `id` is 1 for a key, 2 for an IV, 3 for a MAC key; a count of 0 acts as 1.
SecretBytes pkcs12_kdf(HashId h, ByteView password, ByteView salt, std::uint8_t id, std::uint64_t iterations,
                       std::size_t n);
// Fills `out`; a count of 0 acts as 1.
void pbkdf2_hmac(HashId prf, ByteView password, ByteView salt, std::uint32_t iterations, std::span<std::uint8_t> out);
std::optional<HashId> pbes2_prf_from_oid(std::string_view oid);
// UTF-16 big-endian code units and two zero bytes.
SecretBytes pkcs12_bmp_password(std::string_view password);

}  // namespace velta::mail
