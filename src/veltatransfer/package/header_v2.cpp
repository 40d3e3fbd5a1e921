/*
 * Turns JSON text into records, handing the parser's message on as an application error, and
 * writes a header back to JSON by hand. The writer works from parsed values, so the spacing and
 * key order of the received text never reach its output.
 */
#include "veltatransfer/package/header_v2.h"

#include "json/convert.h"
#include "json/writer.h"

namespace velta::transfer {

Result<HeaderV2> parse_header_v2(std::span<const std::uint8_t> bytes) {
    auto parsed = json::from_text<HeaderV2>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed.ok()) return AppError::message(parsed.error().inner());
    return std::move(parsed).value();
}

Result<PackageManifest> parse_manifest_json(std::string_view text) {
    auto parsed = json::from_text<PackageManifest>(text);
    if (!parsed.ok()) return AppError::message(parsed.error().inner());
    return std::move(parsed).value();
}

// The key order and the lack of spaces are part of what was signed: changing either gives other
// bytes, and existing signatures would no longer match.
std::string header_v2_signed_json(const HeaderV2& h) {
    // Written field by field: the signed form never carries "sig", present or not.
    std::string out;
    out += "{\"version\":";
    out += std::to_string(h.version);
    out += ",\"createdAt\":";
    json::append_quoted(out, h.created_at);
    out += ",\"sender\":";
    json::append_text(out, h.sender);
    out += ",\"recipients\":";
    json::append_text(out, h.recipients);
    out += ",\"payloadNonce\":";
    json::append_quoted(out, h.payload_nonce);
    out += ",\"payloadSha256\":";
    json::append_quoted(out, h.payload_sha256);
    out += ",\"manifest\":";
    json::append_text(out, h.manifest);
    out += "}";
    return out;
}

}  // namespace velta::transfer
