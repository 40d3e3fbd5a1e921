#pragma once
// A Content-Type value as a caller gives it ("application/pdf",
// "text/plain; charset=utf-8"), parsed strictly so that it can be written
// again in canonical form. Anything that does not parse is refused, and the
// part then goes out as application/octet-stream.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

struct ContentType {
    std::string type;     // lower case
    std::string subtype;  // lower case
    std::vector<std::pair<std::string, std::string>> params;  // names lower case, values unquoted

    // "type/subtype" and each parameter, encoded for a header.
    std::string to_header_value() const;
    std::string media_type() const { return type + "/" + subtype; }
};

std::optional<ContentType> parse_content_type(std::string_view value);

// The parsed value, or application/octet-stream.
ContentType content_type_or_octet_stream(std::string_view value);

}  // namespace velta::mail
