#pragma once
// The remote images of a displayed mail, loaded by the back end and handed
// back as data URIs: from the image cache, else through the maker's image
// proxy (an anonymous single-use token when one is in stock, else the
// bearer), else directly through the guarded fetcher. SVG is rendered to
// PNG before it is stored or returned. At most four URLs are in flight, and
// no new URL starts once the images of the call hold 64 MiB: the answer is
// one JSON text.
//
// A token is put back only when its request provably never left this
// machine; any token the proxy may have seen is dropped, since spending it
// again would let the proxy link the two requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "http/http_client.h"
#include "net/fetcher.h"
#include "records/remote_images.h"
#include "storage/db.h"
#include "storage/svg_render_gate.h"

namespace velta::api {

inline constexpr std::size_t kImagesAtOnce = 4;
inline constexpr std::uint64_t kImagesCallBudget = 64ull << 20;
inline constexpr std::uint64_t kProxyImageMaxBytes = 12582912;

// Where remote images come from besides the proxy: the shipped program
// keeps the defaults; tests admit a loopback picture host.
struct RemoteImageSource {
    std::optional<net::FetchPolicy> policy;  // none: remote_image_fetch_policy()
    net::HostResolver resolver;              // none: the system's
};

// The default policy with "Velta-Mails", 12 MiB and 15 s.
net::FetchPolicy remote_image_fetch_policy();
// The error of a failed image fetcher build, in the UI language.
AppError image_client_error(std::string_view failure);
std::variant<net::Fetcher, AppError> build_image_fetcher(const http::Environment& env, const RemoteImageSource& source);

// Lower-case hex SHA-256 of the URL exactly as given.
std::string image_cache_key(std::string_view url);
// "&amp;", then "&#38;", then "&#x26;" replaced by "&".
std::string unescape_amp_entities(std::string url);
// The http(s) URLs in order, each cache key once.
std::vector<std::string> filter_image_urls(const std::vector<std::string>& urls);

struct ProxyImage {
    std::string mime;
    std::string bytes;
    bool tracker = false;
};
// A 2xx proxy answer's picture: the tracker flag from "x-velta-tracker",
// the Content-Type when it is a visible-ASCII "image/…" text, else image/png.
ProxyImage read_proxy_image(http::Response response);

struct RemoteImagesCall {
    std::shared_ptr<storage::Db> db;
    BlockingExecutor pool;
    storage::SvgRenderGate& renders;
    const net::Fetcher& fetcher;
    Clock& clock;
    // The proxy route: the access with its bearer and the 20-second client.
    std::optional<ApiAccess> proxy;
    std::optional<http::Client> proxy_client;
    // No URL starts once the call's images hold this many bytes.
    std::uint64_t budget = kImagesCallBudget;
};

// The outcomes folded; trimming and the refill are the caller's.
Task<RemoteImagesResult> cache_remote_images(const RemoteImagesCall& call, std::vector<std::string> urls);

}  // namespace velta::api
