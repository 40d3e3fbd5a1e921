#pragma once
// The maker's mail API as the front end sees it: its settings, the result
// of resolving a link, the usage report the API returns, and whether the
// service answers (shown in the settings and to the bridge's remote client).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/convert.h"
#include "json/record.h"

namespace velta {

struct ApiSettings {
    std::string base_url;
    std::string default_base_url;
    bool has_key = false;  // a key is in the credential store

    bool operator==(const ApiSettings&) const = default;
};

struct LinkResolution {
    std::optional<std::string> url;  // the final target
    std::optional<std::uint32_t> hops;
    std::optional<std::string> error;  // "google_account", "unreachable", ...
    std::optional<std::string> phishing;

    bool operator==(const LinkResolution&) const = default;
};

// Use of one metered service in the current period, as the API reports it.
struct Counter {
    std::int64_t used = 0;
    std::int64_t limit = 0;
    std::int64_t reset_at = 0;
    bool unlimited = false;

    bool operator==(const Counter&) const = default;
};

struct Usage {
    Counter images;
    Counter link_resolves;

    bool operator==(const Usage&) const = default;
};

// The answer of api_status.
struct ApiStatus {
    std::string base_url;
    bool reachable = false;            // the health check answered 2xx
    std::optional<std::string> version;
    bool has_key = false;              // a bearer exists: the API key, else the directory session
    std::optional<Usage> usage;        // only when it was read
    std::optional<std::string> error;  // the failure that ended the check

    bool operator==(const ApiStatus&) const = default;
};

template <>
struct json::Record<ApiSettings> {
    static constexpr std::string_view name = "ApiSettings";
    static constexpr auto fields = std::tuple{
        json::required("baseUrl", &ApiSettings::base_url),
        json::required("defaultBaseUrl", &ApiSettings::default_base_url),
        json::required("hasKey", &ApiSettings::has_key),
    };
};

template <>
struct json::Record<LinkResolution> {
    static constexpr std::string_view name = "LinkResolution";
    static constexpr auto fields = std::tuple{
        json::optional("url", &LinkResolution::url),
        json::optional("hops", &LinkResolution::hops),
        json::optional("error", &LinkResolution::error),
        json::optional("phishing", &LinkResolution::phishing),
    };
};

template <>
struct json::Record<Counter> {
    static constexpr std::string_view name = "Counter";
    static constexpr auto fields = std::tuple{
        json::required("used", &Counter::used),
        json::required("limit", &Counter::limit),
        json::required("resetAt", &Counter::reset_at),
        json::defaulted("unlimited", &Counter::unlimited).omit_if_absent(),
    };
};

template <>
struct json::Record<Usage> {
    static constexpr std::string_view name = "Usage";
    static constexpr auto fields = std::tuple{
        json::required("images", &Usage::images),
        json::required("linkResolves", &Usage::link_resolves),
    };
};

template <>
struct json::Record<ApiStatus> {
    static constexpr std::string_view name = "ApiStatus";
    static constexpr auto fields = std::tuple{
        json::required("baseUrl", &ApiStatus::base_url),
        json::required("reachable", &ApiStatus::reachable),
        json::optional("version", &ApiStatus::version),
        json::required("hasKey", &ApiStatus::has_key),
        json::optional("usage", &ApiStatus::usage),
        json::optional("error", &ApiStatus::error),
    };
};

// Its JSON form, keys in the order above, absent members as null.
inline std::string api_status_to_json(const ApiStatus& status) { return json::to_text(status); }

}  // namespace velta
