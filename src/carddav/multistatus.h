#pragma once
// A WebDAV multistatus answer read into one flat record per response.
// Namespaces are matched by URI, never by prefix; a document with a DOCTYPE
// is refused, so no entity of the server's is ever expanded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::carddav {

struct DavResponse {
    std::string href;  // trimmed; empty when the response names none
    std::optional<std::string> displayname;
    std::optional<std::string> principal;
    std::optional<std::string> home_set;
    std::optional<std::string> address_data;  // as received, not trimmed
    bool is_addressbook = false;

    bool operator==(const DavResponse&) const = default;
};

// Only a syntax error (or a DOCTYPE) fails; whatever else does not fit is skipped.
Result<std::vector<DavResponse>> parse_multistatus(std::string_view body);

}  // namespace velta::carddav
