#pragma once
// The payload's two digests and the comparison against a manifest's map.

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace velta::transfer {

using ChecksumMap = std::map<std::string, std::string>;

// {"sha256": …, "sha512": …} in lower-case hexadecimal.
ChecksumMap transfer_file_checksums(std::span<const std::uint8_t> bytes);
// True only when the manifest names both "sha256" and "sha512" and every
// entry it lists equals the computed one: a map checked against nothing
// proves nothing.
bool checksums_match(const ChecksumMap& manifest, const ChecksumMap& computed);

}  // namespace velta::transfer
