/*
 * Packs float vectors into base64 text of signed bytes and reads them back as unit vectors, and
 * also decodes raw little-endian floats. The scale is not stored, so a round trip keeps the
 * direction but not the length.
 */
#include "storage/vector_quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/base64.h"

namespace velta::search {

std::string quantize_vector_i8(std::span<const float> values) {
    if (values.empty()) return {};
    float largest = 0.0f;
    for (float v : values)
        if (!std::isnan(v)) largest = std::max(largest, std::fabs(v));
    // The floor avoids dividing by zero for an all-zero vector. For 0.5 and -0.25 the scale is
    // 0.5, giving 127 and -63.5, which rounds to -64.
    const float scale = std::max(largest, 1e-12f);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size());
    for (float v : values) {
        float q = std::isnan(v) ? 0.0f : std::round(v / scale * 127.0f);  // halves away from zero
        q = std::clamp(q, -127.0f, 127.0f);
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(q)));
    }
    return base64_encode(bytes);
}

std::optional<std::vector<float>> dequantize_vector_i8(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != 256) return std::nullopt;
    std::vector<float> out;
    out.reserve(256);
    float sum = 0.0f;
    for (std::uint8_t b : *bytes) {
        const float f = static_cast<float>(static_cast<std::int8_t>(b));
        out.push_back(f);
        sum += f * f;
    }
    // An all-zero vector has no direction and is returned as zeros.
    if (sum > 0.0f) {
        const float norm = std::sqrt(sum);
        for (float& f : out) f /= norm;
    }
    return out;
}

std::vector<float> floats_from_le_bytes(std::span<const std::uint8_t> bytes) {
    std::vector<float> out;
    out.reserve(bytes.size() / 4);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The top byte is widened to unsigned first, since a byte promotes to int and a shift by
        // 24 could reach its sign bit.
        const std::uint32_t bits = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                   (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        float f;
        std::memcpy(&f, &bits, 4);
        out.push_back(f);
    }
    return out;
}

}  // namespace velta::search
