#pragma once
// The QR image of an invitation deep link, as the front end shows it: level
// M, the smallest version that holds the text, a quiet zone of 4 modules,
// modules of ceil(220 / (n + 8)) pixels, dark "#0b1220" on white, drawn as
// SVG and rasterised to PNG.

#include <string>
#include <string_view>

#include "core/result.h"

namespace velta::sync {

// The SVG drawing of the symbol; a text no version holds fails with
// "QR code: data too long" (in the UI language).
Result<std::string> qr_svg(std::string_view text);
// "data:image/png;base64," and the PNG.
Result<std::string> qr_png_data_uri(std::string_view text);

}  // namespace velta::sync
