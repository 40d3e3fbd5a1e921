#include "mail/security/crlf_canonicalize.h"

namespace velta::mail {

std::vector<std::uint8_t> crlf_canonicalize(ByteView bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out.push_back('\r');
        out.push_back(bytes[i]);
    }
    return out;
}

}  // namespace velta::mail
