#pragma once
// The proxy lookup of one request, bounded by the request's limit. GIO's
// lookup cannot be relied on to end (a PAC script or a WPAD server that
// hangs), and a blocking call on the pool is not interrupted by its caller's
// cancellation, so the lookup hands its answer over: the caller stops waiting
// at its limit, the lookup is told to stop, and a late answer is dropped.

#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "http/proxy_resolver.h"

namespace velta::http {

// The resolver's answer for `url` (see ProxyResolver::proxy_for), or none
// when `limit` passed first.
Task<std::optional<std::string>> proxy_within(std::shared_ptr<ProxyResolver> resolver, BlockingExecutor pool,
                                              Clock& clock, std::string url, Duration limit);

}  // namespace velta::http
