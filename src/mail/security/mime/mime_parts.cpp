/*
 * Cuts raw MIME bytes into views without copying or changing them, so the caller's buffer must
 * outlive the results. Lines end at LF, with or without a CR before it, and the two forms may be
 * mixed.
 */
#include "mail/security/mime/mime_parts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

HeaderBody mime_split_header_body(ByteView raw) {
    // A leading empty line means an empty header, which the loop below would miss because it looks
    // for a line break followed by an empty line.
    if (raw.size() >= 2 && raw[0] == '\r' && raw[1] == '\n') return {raw.first(0), raw.subspan(2)};
    if (!raw.empty() && raw[0] == '\n') return {raw.first(0), raw.subspan(1)};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\n') continue;
        if (i + 1 < raw.size() && raw[i + 1] == '\n') return {raw.first(i + 1), raw.subspan(i + 2)};
        // For "A: b", CRLF, CRLF, "hi" the LF is at index 5: the header is the first 6 bytes and
        // the body starts at 8.
        if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') return {raw.first(i + 1), raw.subspan(i + 3)};
    }
    return {raw, raw.subspan(raw.size())};
}

std::vector<ByteView> split_multipart_parts(ByteView body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<ByteView> parts;
    std::optional<std::size_t> part_start;  // end of the last delimiter line
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = at;
        while (end < body.size() && body[end] != '\n') ++end;
        if (end < body.size()) ++end;  // the line includes its LF
        const ByteView line = body.subspan(at, end - at);
        bool is_delim = false, closing = false;
        if (line.size() >= delimiter.size() &&
            std::equal(delimiter.begin(), delimiter.end(), line.begin())) {
            const ByteView after = line.subspan(delimiter.size());
            if (after.size() >= 2 && after[0] == '-' && after[1] == '-') {
                is_delim = closing = true;
            } else {
                is_delim = true;
                // Only whitespace may follow the boundary, so with boundary "a" the line "--ab" is
                // content. After a closing "--a--" the rest of the line is not looked at.
                for (std::uint8_t c : after)
                    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') is_delim = false;
            }
        }
        if (is_delim) {
            if (part_start) {
                std::size_t stop = at;
                // The comparison with part_start keeps the cut inside the part: two delimiter
                // lines in a row give an empty part, not a negative length.
                if (stop > *part_start && body[stop - 1] == '\n') {
                    --stop;
                    if (stop > *part_start && body[stop - 1] == '\r') --stop;
                }
                parts.push_back(body.subspan(*part_start, stop - *part_start));
            }
            if (closing) break;
            part_start = end;
        }
        at = end;
    }
    return parts;
}

}  // namespace velta::mail
