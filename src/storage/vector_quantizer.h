#pragma once
// The compact stored form of a semantic vector in training examples: one
// signed byte per component, scaled by the largest magnitude, as base64.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta::search {

std::string quantize_vector_i8(std::span<const float> values);
// 256 unit-scaled values, or none when the text is not base64 of 256 bytes.
std::optional<std::vector<float>> dequantize_vector_i8(std::string_view text);
// Consecutive little-endian floats; a trailing remainder of 1 to 3 bytes is ignored.
std::vector<float> floats_from_le_bytes(std::span<const std::uint8_t> bytes);

}  // namespace velta::search
