#pragma once
// Reading version-2 headers and legacy manifests, and the compact text a
// version-2 sender signed, rebuilt from the values read.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/transfer_header_v2.h"

namespace velta::transfer {

// The reader's message (with its line and column) on failure.
Result<HeaderV2> parse_header_v2(std::span<const std::uint8_t> bytes);
Result<PackageManifest> parse_manifest_json(std::string_view text);
// The seven fields without "sig", compact, checksums by ascending name.
std::string header_v2_signed_json(const HeaderV2& header);

}  // namespace velta::transfer
