/*
 * Maps the update configuration and the manifest extension to JSON. Each Record specialisation
 * pairs key names with struct members, and json::from_text uses these tables in the two readers at
 * the end. The specialisations must stay ahead of the readers, since C++ requires an explicit
 * specialisation to be declared before the use that would instantiate it. A member added to one of
 * the structs is not read until it has a line here.
 */
#include "updates/config.h"

#include <tuple>

#include "json/convert.h"
#include "json/record.h"

using velta::updates::AuthentikConfig;
using velta::updates::Config;
using velta::updates::Delta;
using velta::updates::Download;
using velta::updates::ZavExtension;

template <>
struct velta::json::Record<AuthentikConfig> {
    static constexpr std::string_view name = "AuthentikConfig";
    static constexpr auto fields = std::tuple{
        json::required("issuer", &AuthentikConfig::issuer),
        json::required("client_id", &AuthentikConfig::client_id),
    };
};

template <>
struct velta::json::Record<Config> {
    static constexpr std::string_view name = "Config";
    static constexpr auto fields = std::tuple{
        json::required("project", &Config::project),
        json::required("channel", &Config::channel),
        json::required("endpoints", &Config::endpoints),
        json::required("pubkey", &Config::pubkey),
        json::defaulted("fallback_channel", &Config::fallback_channel),
        json::defaulted("authentik", &Config::authentik),
    };
};

template <>
struct velta::json::Record<Download> {
    static constexpr std::string_view name = "Download";
    static constexpr auto fields = std::tuple{
        json::required("url", &Download::url),
        json::required("size", &Download::size),
    };
};

// All three keys are required, so a delta without the hash of its base is refused. `url` and
// `base_sha256` are both strings: swapping their member pointers would still compile.
template <>
struct velta::json::Record<Delta> {
    static constexpr std::string_view name = "Delta";
    static constexpr auto fields = std::tuple{
        json::required("url", &Delta::url),
        json::required("size", &Delta::size),
        json::required("base_sha256", &Delta::base_sha256),
    };
};

// The two download forms may be missing, but `sha256` may not.
template <>
struct velta::json::Record<ZavExtension> {
    static constexpr std::string_view name = "ZavExtension";
    static constexpr auto fields = std::tuple{
        json::required("schema", &ZavExtension::schema),
        json::required("mandatory", &ZavExtension::mandatory),
        json::defaulted("min_version", &ZavExtension::min_version),
        json::required("sha256", &ZavExtension::sha256),
        json::defaulted("full_zst", &ZavExtension::full_zst),
        json::defaulted("delta", &ZavExtension::delta),
    };
};

namespace velta::updates {

Result<Config> read_config(std::string_view json_text) { return json::from_text<Config>(json_text); }

// An absent member arrives as the text "null", which is not an object with the required keys and
// so ends as an error.
Result<ZavExtension> read_extension(std::string_view member_json) {
    return json::from_text<ZavExtension>(member_json);
}

}  // namespace velta::updates
