#pragma once
// Answers the web view's requests on the application's asset origin.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/assets/asset_bundle.h"

namespace velta::platform {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    const std::string* header(std::string_view name) const;
};

// The lookup key of a request URI: origin, query and fragment dropped, trailing
// "/" dropped, percent-decoded, "/index.html" for an empty path.
std::string asset_key_for_uri(std::string_view uri);

// Signature first (except for ".svg"), then the extension.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// Serves a request. A path that names no file answers "/index.html"; the error
// is only for a bundle without the page or a corrupt stream.
Result<AssetResponse> serve_asset(const AssetBundle& bundle, std::string_view uri, std::string_view configured_csp,
                                  std::string_view window_origin);

}  // namespace velta::platform
