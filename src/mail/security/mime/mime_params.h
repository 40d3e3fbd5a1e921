#pragma once
// A Content-Type style header value: its main value and parameters.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

struct MimeParams {
    std::string value;  // lower case
    // Names lower case, values unquoted and RFC 2231 values decoded.
    std::vector<std::pair<std::string, std::string>> params;

    // The first parameter of that (lower-case) name.
    std::optional<std::string_view> get(std::string_view name) const;
};

MimeParams parse_mime_params(std::string_view header_value);

// The value of the first parameter named exactly "boundary" (byte for byte).
std::optional<std::string> find_boundary_param(const MimeParams& p);

}  // namespace velta::mail
