#pragma once
// The built-in text embedding of mail search: signed feature hashing of the
// lower-cased words of a text and of the character trigrams inside them,
// scaled to unit length. Needs no model, so it works on every installation;
// mails and queries are embedded by the same function.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velta::search {

inline constexpr std::size_t kEmbeddingDimension = 256;
// Characters of a text that count; the rest is ignored.
inline constexpr std::size_t kEmbeddedCharacters = 4000;

using Embedding = std::array<float, kEmbeddingDimension>;

Embedding embed_text(std::string_view text);
// Four little-endian bytes per value, in order (1024 for an embedding).
std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> values);

}  // namespace velta::search
