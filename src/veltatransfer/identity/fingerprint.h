#pragma once
// The texts that name an identity: the identity fingerprint (address and
// four public keys), the account-key fingerprint (keys only), and the bytes
// the self-signature signs. Inputs are plain concatenations; the address is
// lower-cased, never trimmed.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veltatransfer/identity/identity.h"

namespace velta::transfer {

// Four upper-case hexadecimal digits per pair of bytes; takes an even length.
std::vector<std::string> hex_pair_groups(std::span<const std::uint8_t> bytes);
// Eight groups joined by single spaces: 39 characters.
std::string format_fingerprint_groups(std::span<const std::uint8_t, 16> bytes);

struct PublicKeyBytes {
    std::span<const std::uint8_t> x25519;
    std::span<const std::uint8_t> mlkem768;
    std::span<const std::uint8_t> ed25519;
    std::span<const std::uint8_t> mldsa65;
};
PublicKeyBytes public_key_bytes(const VltrIdentity& id);

std::string vltr_identity_fingerprint(std::string_view email, const PublicKeyBytes& keys);
std::string vltr_identity_fingerprint(const VltrIdentity& id);
std::string vltr_account_key_fingerprint(const VltrIdentity& id);
std::vector<std::uint8_t> vltr_selfsig_message(std::string_view email, const PublicKeyBytes& keys);

}  // namespace velta::transfer
