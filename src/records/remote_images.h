#pragma once
// The answers of the image commands: the remote images of a displayed mail
// as data URIs with the route they came by, and the image cache's figures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/convert.h"
#include "json/record.h"

namespace velta {

struct RemoteImage {
    std::string url;       // exactly as the caller gave it
    std::string data_uri;  // "data:<type>;base64,<bytes>"

    bool operator==(const RemoteImage&) const = default;
};

struct RemoteImagesResult {
    std::vector<RemoteImage> images;  // in completion order
    std::string route = "direct";     // "proxy" or "direct"
    bool quota_exceeded = false;
    std::optional<std::string> proxy_error;  // the last reportable proxy code
    std::uint32_t trackers = 0;
    std::uint32_t failed = 0;

    bool operator==(const RemoteImagesResult&) const = default;
};

struct ImageCacheStats {
    std::int64_t count = 0;
    std::int64_t bytes = 0;

    bool operator==(const ImageCacheStats&) const = default;
};

template <>
struct json::Record<RemoteImage> {
    static constexpr std::string_view name = "RemoteImage";
    static constexpr auto fields = std::tuple{
        json::required("url", &RemoteImage::url),
        json::required("dataUri", &RemoteImage::data_uri),
    };
};

template <>
struct json::Record<RemoteImagesResult> {
    using R = RemoteImagesResult;
    static constexpr std::string_view name = "RemoteImagesResult";
    static constexpr auto fields = std::tuple{
        json::required("images", &R::images),
        json::required("route", &R::route),
        json::required("quotaExceeded", &R::quota_exceeded),
        json::optional("proxyError", &R::proxy_error),
        json::required("trackers", &R::trackers),
        json::required("failed", &R::failed),
    };
};

template <>
struct json::Record<ImageCacheStats> {
    static constexpr std::string_view name = "ImageCacheStats";
    static constexpr auto fields = std::tuple{
        json::required("count", &ImageCacheStats::count),
        json::required("bytes", &ImageCacheStats::bytes),
    };
};

inline std::string cache_remote_images_result_to_json(const RemoteImagesResult& r) { return json::to_text(r); }
inline std::string image_cache_stats_to_json(const ImageCacheStats& s) { return json::to_text(s); }

}  // namespace velta
