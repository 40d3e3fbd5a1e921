#pragma once
// The crash-report endpoint in the standard DSN form
// "scheme://public_key@host[:port]/[path/]project". It is a deployment value:
// no text of this module ever logs or shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velta::diagnostics {

struct CrashDsn {
    std::string scheme;      // "http" or "https"
    std::string public_key;
    std::string host;        // brackets kept for IPv6 literals
    std::optional<std::uint16_t> port;
    std::string path;        // before the project, without trailing "/"
    std::string project_id;

    // Where envelopes are posted: .../api/{project}/envelope/
    std::string envelope_url() const;
    // The X-Sentry-Auth header value.
    std::string auth_header(std::string_view client) const;
};

// The error never repeats the text, which carries the key.
Result<CrashDsn> parse_crash_dsn(std::string_view text);

}  // namespace velta::diagnostics
