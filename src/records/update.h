#pragma once
// The update and sign-in plugin: the update on offer, and the identity
// provider's tokens that the plugin keeps in its token file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace velta {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    bool mandatory = false;
    std::optional<std::string> min_version;
    std::optional<std::uint64_t> download_size;  // bytes
    bool delta = false;                          // a delta patch exists for this installation
    bool already_installed = false;

    bool operator==(const UpdateInfo&) const = default;
};

// Kept with snake_case keys.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0;

    bool operator==(const Tokens&) const = default;
};

template <>
struct json::Record<UpdateInfo> {
    using U = UpdateInfo;
    static constexpr std::string_view name = "UpdateInfo";
    static constexpr auto fields = std::tuple{
        json::required("version", &U::version),
        json::required("currentVersion", &U::current_version),
        json::optional("notes", &U::notes),
        json::required("mandatory", &U::mandatory),
        json::optional("minVersion", &U::min_version),
        json::optional("downloadSize", &U::download_size),
        json::required("delta", &U::delta),
        json::required("alreadyInstalled", &U::already_installed),
    };
};

template <>
struct json::Record<Tokens> {
    static constexpr std::string_view name = "Tokens";
    static constexpr auto fields = std::tuple{
        json::required("access_token", &Tokens::access_token),
        json::defaulted("refresh_token", &Tokens::refresh_token),
        json::required("expires_at", &Tokens::expires_at),
    };
};

}  // namespace velta
