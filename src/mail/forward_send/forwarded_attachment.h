#pragma once
// Material of a forwarded message that travels with a new one.

#include <string>

namespace velta::mail {

struct ForwardedAttachment {
    std::string name;  // file name for the Content-Disposition
    std::string mime;  // Content-Type value, parameters included
    std::string data;  // content bytes, not transfer-encoded

    bool operator==(const ForwardedAttachment&) const = default;
};

}  // namespace velta::mail
