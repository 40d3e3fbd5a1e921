/*
 * Parses the stored statistics text, turning an absent or malformed setting into null, not an
 * error.
 */
#include "records/status.h"

#include "json/parse.h"

namespace velta {

json::Value stored_stats(std::optional<std::string_view> setting) {
    if (!setting) return json::Value();
    auto parsed = json::parse(*setting);
    return parsed.ok() ? std::move(*parsed) : json::Value();
}

}  // namespace velta
