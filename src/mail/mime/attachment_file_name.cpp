#include "mail/mime/attachment_file_name.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "text/unicode_text.h"

namespace velta::mail {
namespace {

bool is_dropped(UChar32 c) {
    if (c < 0) return true;                                  // ill-formed byte
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // controls
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);  // bidi marks, embeddings, overrides, isolates
}

// The longest prefix of at most max bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

std::optional<std::string> sanitize_attachment_file_name(std::string_view name) {
    if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);
    std::string clean;
    clean.reserve(name.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto n = static_cast<std::int64_t>(name.size());
    for (std::int64_t i = 0; i < n;) {
        const std::int64_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (!is_dropped(c)) clean.append(name.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
    std::string_view t = trim_unicode_space(clean);
    if (t.empty() || t == "." || t == "..") return std::nullopt;
    if (t.size() <= kMaxFileNameBytes) return std::string(t);
    // Too long: keep a short extension and cut the stem.
    const auto dot = t.rfind('.');
    std::string_view ext = dot != std::string_view::npos && t.size() - dot <= 16 ? t.substr(dot) : std::string_view();
    std::string out(cut_utf8(t.substr(0, t.size() - ext.size()), kMaxFileNameBytes - ext.size()));
    out.append(ext);
    return out;
}

}  // namespace velta::mail
