#pragma once
// The URLs of a CardDAV source: what the user typed made into the start of
// discovery, the hrefs of answers made absolute, and the origin test that
// keeps the password on the server the user named.

#include <string>
#include <string_view>

#include "core/result.h"

namespace velta::carddav {

// https only; plain http only to localhost or 127.0.0.1. An e-mail address
// gives its domain.
Result<std::string> normalize_server_url(std::string_view typed);
// `href` (absolute or relative) against `base`, in the parser's normal form.
Result<std::string> resolve_href(std::string_view base, std::string_view href);
// Same scheme, host and port (the scheme's default port counted).
bool same_origin(std::string_view a, std::string_view b);
// The host of a URL for messages; empty when it has none.
std::string url_host(std::string_view url);
// Refuses `url` unless it has the origin of `server`.
Result<> require_origin(std::string_view server, std::string_view url);

}  // namespace velta::carddav
