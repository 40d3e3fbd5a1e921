#pragma once
// The sizes past which packages are refused or previews carry no content.
// Tests pass smaller ones.

#include <cstdint>

namespace velta::transfer {

struct PackageLimits {
    // The decompressed version-3 container, and the files of a new package together.
    std::uint64_t max_payload = std::uint64_t{2} << 30;
    // One previewed file with content.
    std::uint64_t max_preview_file = 26214400;
    // All previewed content together; later files come without it.
    std::uint64_t max_preview_total = std::uint64_t{100} << 20;
};

}  // namespace velta::transfer
