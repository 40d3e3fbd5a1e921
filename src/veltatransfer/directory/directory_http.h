#pragma once
// The HTTP side of every directory and account service call: a client built
// per call ("accept-language" of the UI language when built, no user agent,
// 15 seconds for the whole exchange, a 1 MiB reply cap unless the call asks
// for more), requests with the bearer token and a compact JSON body, and
// one send that follows redirects only to allowed service URLs and never
// carries the authorization to another origin.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/clock.h"
#include "http/http_client.h"
#include "json/value.h"
#include "veltatransfer/directory/directory_failure.h"

namespace velta::veltatransfer {

inline constexpr std::chrono::milliseconds kDirectoryTimeLimit{15000};
inline constexpr std::size_t kDirectoryReplyCap = 1024 * 1024;

// What every call shares, handed in by the caller.
struct DirectoryContext {
    http::Environment http;
    Clock* clock = &system_clock();         // the time limit and the token cache's time
    std::string builtin_directory_base;     // "https://" + the deployment's directory host
    std::chrono::milliseconds limit = kDirectoryTimeLimit;
};

http::Client directory_http_client(const DirectoryContext& ctx, std::size_t max_body = kDirectoryReplyCap);

// A request to `url`; "authorization: Bearer {bearer}" when a bearer is
// given, and the body as compact JSON (object members in the byte order of
// their names) with "content-type: application/json" when one is given.
http::Request directory_request(std::string method, std::string url, const std::optional<std::string>& bearer,
                                const std::optional<json::Value>& body = std::nullopt);

// Sends within the context's limit. A failure before the reply is the
// connection text; a reply whose body could not be taken (over the cap) the
// unreadable-reply text. Any status is a reply.
Task<DirectoryResult<http::Response>> directory_send(const DirectoryContext& ctx, const http::Client& client,
                                                     http::Request request);

}  // namespace velta::veltatransfer
