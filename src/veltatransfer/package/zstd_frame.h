#pragma once
// One Zstandard frame per package: written at level 19 on all cores with
// the content size announced, read back into a buffer that never grows
// past the caller's cap.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace velta::transfer {

// Failures are the compression text with the library's description.
Result<std::vector<std::uint8_t>> zstd_compress_frame(std::span<const std::uint8_t> input);
// The parts in order as one frame, never joined in memory first.
Result<std::vector<std::uint8_t>> zstd_compress_parts(const std::vector<std::span<const std::uint8_t>>& parts);
// A frame announcing more than `cap`, or a stream passing it, fails with
// the decompression text and "output too large".
Result<std::vector<std::uint8_t>> zstd_decompress_frame(std::span<const std::uint8_t> frame, std::uint64_t cap);

}  // namespace velta::transfer
