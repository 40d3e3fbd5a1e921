#include "mail/smtp/server_name.h"

namespace velta::mail {

std::optional<std::string> smtp_server_name_error(const std::string& host) {
    if (host.empty()) return std::string("empty server name");
    if (host.size() > 253) return std::string("server name too long");
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\') return "invalid server name: " + host;
    return std::nullopt;
}

}  // namespace velta::mail
