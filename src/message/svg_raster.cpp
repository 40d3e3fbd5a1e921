/*
 * Recognises SVG content and turns it into PNG with librsvg and cairo. The path for a message runs
 * from the attachment walk, through a cheap look at the first bytes, to the renderer, which checks
 * size, inflates gzip, counts elements and only then parses. Failures travel as a Result up to
 * rasterize_svg_image, which logs them and returns none, and the walk then removes the content.
 * Cairo and GLib objects are freed by hand, so each early return in the renderer must release what
 * exists at that point.
 */
#include "message/svg_raster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base64.h"
#include "core/log.h"
#include "text/unicode_text.h"
#include "core/ui_language.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::svg";

// The first 1024 bytes as text: BOMs and leading white space skipped, ASCII lower-cased.
std::string sniff_head(std::span<const std::uint8_t> bytes) {
    // The limit also keeps the length within the signed 32-bit index that the ICU macro works
    // with.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 1024));
    std::string out;
    bool leading = true;
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        const std::int32_t start = i;
        U8_NEXT_OR_FFFD(bytes.data(), i, n, c);
        if (leading && (c == 0xFEFF || u_isUWhiteSpace(c))) continue;
        // Every form recognised starts with "<": a picture's bytes stop here.
        if (leading && c != '<') return {};
        leading = false;
        // A real U+FFFD takes three bytes in UTF-8, so an advance of one byte means a malformed
        // byte; it is replaced instead of copied.
        if (c == 0xFFFD && (i - start) == 1) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data()) + start, static_cast<std::size_t>(i - start));
        }
    }
    return ascii_lower(out);
}

struct Png {
    std::vector<std::uint8_t> bytes;
};

// Cairo may hand over the PNG in several chunks, so each call appends. The closure is the Png
// given to cairo_surface_write_to_png_stream.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Png*>(closure);
    out->bytes.insert(out->bytes.end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Rounds up and keeps the side between 1 and the largest 32-bit value, because converting a double
// outside the target's range is undefined. 0.3 gives 1 and 100.2 gives 101; a NaN gives 1, since
// std::max keeps its first argument when the comparison is false.
std::uint32_t saturated_side(double v) {
    const double c = std::max(1.0, std::ceil(v));
    return c >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                               : static_cast<std::uint32_t>(c);
}

AppError too_large() {
    return AppError::invalid(std::string(localized("image SVG trop volumineuse", "SVG image too large", "SVG-Bild zu groß")));
}

AppError unreadable(std::string_view why) {
    return AppError::parse(fmt::format(fmt::runtime(localized("SVG illisible : {}", "unreadable SVG: {}", "SVG unlesbar: {}")), why));
}

bool is_gzip(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

// Inflates a gzip drawing, stopping one byte past the cap: a small file may
// expand without bound, and the renderer would inflate it whole.
Result<std::vector<std::uint8_t>> inflate_capped(std::span<const std::uint8_t> gz) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return unreadable("zlib");
    // The first guess is four times the input plus 4096, so 1000 bytes get a buffer of 8096. The
    // ceiling is the cap plus one byte, which tells a drawing over the cap from one exactly at it.
    std::vector<std::uint8_t> out(std::min<std::size_t>(gz.size() * 4 + 4096, kMaxInflatedSvgBytes + 1));
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    std::size_t used = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (used == out.size()) {
            // A full buffer of cap + 1 bytes already proves the drawing too large; the test after
            // the loop refuses it.
            if (out.size() > kMaxInflatedSvgBytes) break;
            out.resize(std::min(out.size() * 2, kMaxInflatedSvgBytes + 1));
        }
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        rc = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
        // Once the input is used up, a further call makes no progress and reports Z_BUF_ERROR.
        // Handling that as a failure is what ends the loop for a cut-off stream.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_DATA_ERROR;  // the stream stops short
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string why = z.msg ? z.msg : "truncated gzip data";
            inflateEnd(&z);
            return unreadable(why);
        }
    }
    inflateEnd(&z);
    if (used > kMaxInflatedSvgBytes) return too_large();
    out.resize(used);
    return out;
}

// Start tags: "<" followed by a name's first character.
std::size_t element_count(std::span<const std::uint8_t> doc) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < doc.size(); ++i) {
        if (doc[i] != '<') continue;
        const std::uint8_t c = doc[i + 1];
        // Closing tags, comments and declarations have "/", "!" or "?" here and are not counted.
        // Tag-like text inside a comment is, as nothing is parsed yet.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80) ++n;
    }
    return n;
}

}  // namespace

bool sniff_svg(std::string_view mime, std::span<const std::uint8_t> bytes) {
    const std::string type = ascii_lower(mime);
    // A declared type containing "svg" decides alone, whatever the bytes hold.
    if (type.find("svg") != std::string::npos) return true;
    // Compressed bytes show no "<svg" to look for, so the gzip mark is accepted only beside an XML
    // type.
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B && type.find("xml") != std::string::npos) return true;
    const std::string head = sniff_head(bytes);
    if (head.size() < 4) return false;
    if (head.rfind("<svg", 0) == 0) return true;
    // A declaration, doctype or comment may precede the root element, so "<svg" is then searched
    // for in the whole sniffed head.
    if ((head.size() >= 5 && head.rfind("<?xml", 0) == 0) || (head.size() >= 9 && head.rfind("<!doctype", 0) == 0) ||
        head.rfind("<!--", 0) == 0)
        return head.find("<svg") != std::string::npos;
    return false;
}

Result<std::vector<std::uint8_t>> svg_to_png(std::span<const std::uint8_t> svg) {
    if (svg.size() > kMaxSvgBytes) return too_large();
    std::vector<std::uint8_t> inflated;
    if (is_gzip(svg)) {
        VELTA_ASSIGN_OR_RETURN(inflated, inflate_capped(svg));
        // The span now points into `inflated`, which is declared outside this block so that the
        // bytes live on through counting and parsing.
        svg = inflated;
    }
    if (element_count(svg) > kMaxSvgElements) return too_large();
    GError* err = nullptr;
    // From memory with no base file: references to other files or URLs cannot resolve.
    RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), svg.size(), &err);
    if (!handle) {
        std::string why = err ? err->message : "?";
        if (err) g_error_free(err);
        return unreadable(why);
    }
    gdouble w = 0, h = 0;
    // A drawing may give no size that converts to pixels, for instance percentages; the extent of
    // the whole drawing then stands in.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        RsvgRectangle ink, logical;
        if (rsvg_handle_get_geometry_for_layer(handle, nullptr, nullptr, &ink, &logical, nullptr)) {
            w = logical.width;
            h = logical.height;
        }
    }
    const double longest = std::max(w, h);
    // 4096 by 1024 gives a scale of 0.5 and a canvas of 2048 by 512, while 300 by 200 keeps scale
    // 1. The test on `longest` avoids a division by zero: a drawing without extent gets a canvas
    // of one pixel.
    const double scale = longest > 0 ? std::min(1.0, kMaxPngSide / longest) : 1.0;
    const std::uint32_t out_w = saturated_side(w * scale), out_h = saturated_side(h * scale);
    cairo_surface_t* surface = nullptr;
    if (out_w <= 32767 && out_h <= 32767)
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(out_w), static_cast<int>(out_h));
    // Cairo reports a failed creation through a surface in an error state, not a null pointer, so
    // the status has to be read.
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        if (surface) cairo_surface_destroy(surface);
        g_object_unref(handle);
        return AppError::invalid(
            std::string(localized("dimensions SVG invalides", "invalid SVG dimensions", "Ungültige SVG-Abmessungen")));
    }
    cairo_t* cr = cairo_create(surface);
    // The viewport below stays in the drawing's own units; this scale fits it to the canvas.
    cairo_scale(cr, scale, scale);
    RsvgRectangle viewport{0, 0, w, h};
    const gboolean drawn = rsvg_handle_render_document(handle, cr, &viewport, &err);
    // The context and handle are released before the result is tested, so both ways on have only
    // the surface left to free.
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!drawn) {
        std::string why = err ? err->message : "?";
        if (err) g_error_free(err);
        cairo_surface_destroy(surface);
        return unreadable(why);
    }
    Png png;
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface, append_png, &png);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS)
        return AppError::message(fmt::format(fmt::runtime(localized("encodage PNG : {}", "PNG encoding: {}", "PNG-Kodierung: {}")),
                                             cairo_status_to_string(st)));
    // A member is not moved implicitly on return; without std::move the PNG would be copied.
    return std::move(png.bytes);
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> rasterize_svg_image(std::string mime,
                                                                                      std::vector<std::uint8_t> bytes) {
    // Taking both arguments by value lets other images pass through by moves, without copying
    // their bytes again.
    if (!sniff_svg(mime, bytes)) return std::pair{std::move(mime), std::move(bytes)};
    auto png = svg_to_png(bytes);
    if (!png.ok()) {
        log::debug(kLog, "SVG non affiché : {}", png.error().text());
        return std::nullopt;
    }
    return std::pair{std::string("image/png"), std::move(*png)};
}

void rasterize_svg_parts(std::vector<Attachment>& attachments) {
    for (Attachment& a : attachments) {
        // Runs before the content test, so a nested message is handled even when its attachment
        // holds no content itself.
        if (a.message) rasterize_svg_parts(a.message->attachments);
        if (!a.content_base64) continue;
        // The sniff reads 1024 bytes at most: only that much is decoded for
        // the many attachments that are not drawings.
        constexpr std::size_t kSniffChars = 1368;  // 1026 bytes
        // This view points into the attachment's own string, so it must not be used once
        // content_base64 is reset or assigned.
        const std::string_view encoded = *a.content_base64;
        if (encoded.size() > kSniffChars) {
            // 1368 characters are 342 whole groups of four, so the cut does not split a group.
            auto head = base64_decode(encoded.substr(0, kSniffChars));
            if (!head || !sniff_svg(a.mime, *head)) continue;
        }
        auto bytes = base64_decode(encoded);
        // Content no longer than the sniff length arrives here untested, so the check is made on
        // the full bytes.
        if (!bytes || !sniff_svg(a.mime, *bytes)) continue;
        if (!a.content_id) {
            // Only the content goes; the attachment stays in the list with its type.
            a.content_base64.reset();
            continue;
        }
        // These bytes passed the sniff under the same type, so the result is a PNG or none, not
        // the input handed back.
        auto png = rasterize_svg_image(a.mime, std::move(*bytes));
        if (png) {
            a.mime = std::move(png->first);
            a.content_base64 = base64_encode(png->second);
        } else {
            a.content_base64.reset();
        }
    }
}

}  // namespace velta::mail
