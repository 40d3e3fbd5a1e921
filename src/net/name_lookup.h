#pragma once
// The one name lookup of every connection. A lookup cannot be interrupted
// (nor can Asio's resolver: it ignores cancellation), so it runs on a lookup
// pool and hands its answer over; the caller waits for the answer, not for
// the lookup. The caller's limit or cancellation ends that wait at once, and
// a late answer finds nobody and is dropped. Lookups have a small pool of
// their own: one left hanging holds a lookup thread, never one the store
// waits for.

#include <optional>
#include <string>

#include "core/async.h"
#include "core/runtime.h"
#include "net/public_only_resolver.h"

namespace velta::net {

struct NameLookup {
    HostResolver resolver = system_resolver();
    // None: the program's lookup pool (tests give their own).
    std::optional<BlockingExecutor> pool;
};

// The pool `lookup` runs on.
BlockingExecutor lookup_pool(const NameLookup& lookup);

// The resolver's answer for `host`.
Task<HostAnswer> look_up(const NameLookup& lookup, std::string host);

}  // namespace velta::net
