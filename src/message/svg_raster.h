#pragma once
// SVG images never reach the front end as SVG: they are rendered to PNG
// here, from memory and without a base address, so a drawing cannot make
// the renderer load anything from outside.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "records/message.h"

namespace velta::mail {

inline constexpr std::size_t kMaxSvgBytes = 2097152;
// A gzip drawing is inflated here, never past this, before the renderer sees it.
inline constexpr std::size_t kMaxInflatedSvgBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxSvgElements = 50000;
inline constexpr double kMaxPngSide = 2048;

bool sniff_svg(std::string_view mime, std::span<const std::uint8_t> bytes);
// PNG bytes, at most 2048 pixels on the longer side and never enlarged. A
// document over 2 MiB, over 8 MiB once inflated, or with more than 50,000
// elements is refused as too large before it is parsed.
Result<std::vector<std::uint8_t>> svg_to_png(std::span<const std::uint8_t> svg);
// ("image/png", PNG) for SVG, the input unchanged otherwise; none when SVG cannot be rendered.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> rasterize_svg_image(std::string mime,
                                                                                      std::vector<std::uint8_t> bytes);
// Inline SVG images (with a content id) become PNG; other SVG content is dropped.
void rasterize_svg_parts(std::vector<Attachment>& attachments);

}  // namespace velta::mail
