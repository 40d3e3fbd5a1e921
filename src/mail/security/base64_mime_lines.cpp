#include "mail/security/base64_mime_lines.h"

#include "core/base64.h"

namespace velta::mail {

std::string base64_mime_lines(ByteView bytes) {
    const std::string flat = base64_encode(bytes);
    std::string out;
    out.reserve(flat.size() + (flat.size() / 76 + 1) * 2);
    for (std::size_t at = 0; at < flat.size(); at += 76) {
        out.append(flat, at, 76);
        out += "\r\n";
    }
    return out;
}

}  // namespace velta::mail
