/*
 * Encodes a text with libqrencode and draws the symbol as an SVG string, which the PNG variant
 * then rasterises and wraps as a data URI. Both report failure through Result, and a drawing error
 * passes through the PNG step unchanged. All coordinates are whole multiples of one integer module
 * size, so edges fall on pixel borders.
 */
#include "sync_service/link/link_qr.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "core/base64.h"
#include "core/ui_language.h"
#include "message/svg_raster.h"

namespace velta::sync {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumSide = 220;

AppError qr_failure(std::string_view detail) {
    return AppError::message(fmt::format(fmt::runtime(localized("QR code : {}", "QR code: {}", "QR-Code: {}")), detail));
}

// The symbol is allocated by libqrencode and must go back through its own free function, on each
// way out of qr_svg.
struct QrFree {
    void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
    const std::string owned(text);
    // Cleared first so that a value left by an earlier call cannot be mistaken for the reason of
    // this failure.
    errno = 0;
    // Version 0 lets the library pick the size, and the last argument keeps upper and lower case
    // apart. The copy in owned supplies the terminating NUL that the C function needs.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        // Saved at once, since later calls may change errno. ERANGE is how the library reports
        // input too large for a symbol.
        const int err = errno;
        return qr_failure(err == ERANGE ? std::string("data too long") : std::string(std::strerror(err)));
    }
    const int n = code->width;
    const int side_modules = n + 2 * kQuietZone;
    // Division rounded up, so the image is at least kMinimumSide wide. For n = 21 there are 29
    // modules with the margin, (220 + 28) / 29 = 8 pixels each, and a side of 232.
    const int unit = std::max(1, (kMinimumSide + side_modules - 1) / side_modules);
    const int side = side_modules * unit;
    std::string svg = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
        "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#0b1220\" d=\"",
        side);
    // One rectangle per run of dark modules in a row keeps the drawing short.
    for (int y = 0; y < n; ++y) {
        int x = 0;
        while (x < n) {
            // Only the lowest bit of a module byte tells dark from light; the other bits carry
            // libqrencode's own information and must be masked off.
            if (!(code->data[y * n + x] & 1)) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < n && (code->data[y * n + x + run] & 1)) ++run;
            // With 8-pixel modules, a run of 7 starting at the symbol's top left corner becomes
            // "M32 32h56v8h-56z": right, down, back left, closed.
            fmt::format_to(std::back_inserter(svg), "M{} {}h{}v{}h-{}z", (x + kQuietZone) * unit,
                           (y + kQuietZone) * unit, run * unit, unit, run * unit);
            x += run;
        }
    }
    svg += "\"/></svg>";
    return svg;
}

Result<std::string> qr_png_data_uri(std::string_view text) {
    VELTA_ASSIGN_OR_RETURN(std::string svg, qr_svg(text));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(svg.data());
    VELTA_ASSIGN_OR_RETURN(auto png, mail::svg_to_png(std::span<const std::uint8_t>(bytes, svg.size())));
    return "data:image/png;base64," + base64_encode(png);
}

}  // namespace velta::sync
