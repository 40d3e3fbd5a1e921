#pragma once
// OpenPGP ASCII armour: the binary content of the first armoured block.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velta::mail {

// None without a "-----BEGIN PGP " marker or when the block's base64 does
// not decode (padding required, unused bits zero); the checksum is not read.
std::optional<std::vector<std::uint8_t>> pgp_dearmor(std::span<const std::uint8_t> data);

}  // namespace velta::mail
