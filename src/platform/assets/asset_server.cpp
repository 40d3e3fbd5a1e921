/*
 * Turns a request URI into a response from the asset bundle. The URI is reduced to a key, the key
 * is resolved to an existing file through a list of fallbacks, and the file is unpacked. HTML
 * pages then pass through policy_for_page, which supplies both the page to send and its policy
 * header. The content type is chosen last, from the bytes and the resolved path.
 */
#include "platform/assets/asset_server.h"

#include <cstring>

#include "core/log.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::assets";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the string. An incomplete or invalid escape such as "%4" or
        // "%zz" is kept as it stands. "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded output is not
        // decoded again, so "%2541" becomes "%41".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The length is passed in because some signatures contain zero bytes, where a C string would end.
// The size test keeps memcmp within the data.
bool starts_with_bytes(std::string_view s, const char* sig, std::size_t n, std::size_t offset = 0) {
    return s.size() >= offset + n && std::memcmp(s.data() + offset, sig, n) == 0;
}

// Recognises binary formats by their leading bytes; empty when none matches.
std::string_view sniff(std::string_view b) {
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts_with_bytes(b, "\xff\xd8\xff", 3)) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a", 6) || starts_with_bytes(b, "GIF89a", 6)) return "image/gif";
    // Bytes 4 to 7 of a RIFF file hold its size, so the format name is looked for at offset 8.
    if (starts_with_bytes(b, "RIFF", 4) && starts_with_bytes(b, "WEBP", 4, 8)) return "image/webp";
    // Two letters are a weak signature, so the data must also be longer than the 14-byte BMP file
    // header.
    if (starts_with_bytes(b, "BM", 2) && b.size() > 14) return "image/bmp";
    if (starts_with_bytes(b, "\x00\x00\x01\x00", 4)) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(b, "wOFF", 4) || starts_with_bytes(b, "wOF2", 4)) return "application/font-woff";
    if (starts_with_bytes(b, "\x00\x01\x00\x00\x00", 5)) return "application/font-sfnt";
    if (starts_with_bytes(b, "OTTO", 4)) return "application/font-sfnt";
    if (starts_with_bytes(b, "%PDF-", 5)) return "application/pdf";
    if (starts_with_bytes(b, "PK\x03\x04", 4)) return "application/zip";
    if (starts_with_bytes(b, "\x1f\x8b", 2)) return "application/gzip";
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // escape.
    if (starts_with_bytes(b, "\x00" "asm", 4)) return "application/wasm";
    return {};
}

std::string_view by_extension(std::string_view path) {
    // Matching is case-sensitive, and an unlisted extension gets the generic binary type.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".ico", "image/vnd.microsoft.icon"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    };
    for (const auto& [ext, type] : table)
        if (ends_with(path, ext)) return type;
    return "application/octet-stream";
}

}  // namespace

// The name must match in case too. The pointer refers into headers and lasts only while that
// vector is unchanged.
const std::string* AssetResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return &v;
    return nullptr;
}

std::string asset_key_for_uri(std::string_view uri) {
    // Cut first, so that a "://" inside a query is not taken for the end of a scheme.
    std::size_t cut = uri.find_first_of("?#");
    if (cut != std::string_view::npos) uri = uri.substr(0, cut);
    // Drop "scheme://authority" when present.
    std::size_t scheme_end = uri.find("://");
    if (scheme_end != std::string_view::npos) {
        std::size_t path_start = uri.find('/', scheme_end + 3);
        uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
    }
    // Removes one slash, before decoding, so an encoded slash at the end stays. "/docs/a%20b/?x=1"
    // becomes "/docs/a b", and "/" becomes empty and then "/index.html".
    if (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
    std::string path = percent_decode(uri);
    if (path.empty()) return "/index.html";
    // Dropping and re-adding the slash gives "docs" and "/docs" the same key.
    if (path.front() == '/') path.erase(0, 1);
    return "/" + path;
}

std::string asset_content_type(std::string_view path, std::string_view bytes) {
    if (!ends_with(path, ".svg")) {
        std::string_view sniffed = sniff(bytes);
        if (!sniffed.empty()) return std::string(sniffed);
    }
    return std::string(by_extension(path));
}

Result<AssetResponse> serve_asset(const AssetBundle& bundle, std::string_view uri, std::string_view configured_csp,
                                  std::string_view window_origin) {
    std::string key = asset_key_for_uri(uri);
    std::string found = key;
    if (!bundle.find(found)) {
        // For "/docs" this tries "/docs.html", "/docs/index.html" and "/index.html", and the first
        // one present wins.
        for (std::string candidate : {key + ".html", key + "/index.html", std::string("/index.html")}) {
            if (bundle.find(candidate)) {
                found = std::move(candidate);
                break;
            }
        }
    }
    if (!bundle.find(found)) {
        log::error(kLogTarget, "asset not found: {}", key);
        return AppError::not_found("asset not found: " + key);
    }
    VELTA_ASSIGN_OR_RETURN(std::string bytes, bundle.get(found));

    AssetResponse r;
    if (ends_with(found, ".html")) {
        // The digests are looked up by the resolved file, not the requested key, because the page
        // table is keyed by file path. bytes is moved out here and refilled from served.page.
        ServedPolicy served = policy_for_page(configured_csp, std::move(bytes), bundle.digests_for(found));
        bytes = std::move(served.page);
        r.headers.emplace_back("Content-Security-Policy", std::move(served.header));
    }
    // Uses the resolved path, so "/docs" answered by "/docs.html" is typed as HTML.
    r.content_type = asset_content_type(found, bytes);
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
    r.body = std::move(bytes);
    return r;
}

}  // namespace velta::platform
