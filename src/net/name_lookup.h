#pragma once
// The one name lookup of every connection. A lookup cannot be interrupted
// (nor can Asio's resolver: it ignores cancellation), so it runs on a lookup
// pool and hands its answer over; the caller waits for the answer, not for
// the lookup. The caller's limit or cancellation ends that wait at once, a
// lookup whose caller has gone before it started is never started, and a
// late answer finds nobody and is dropped. Lookups have small pools of their
// own: one left hanging holds a lookup thread, never one the store waits for.
// The accounts' mail servers, the web requests and remote content (the hosts
// a mail's pictures name, which a sender chooses) have a pool each, so
// lookups that hang for a web request or for remote content never queue an
// account's connect behind them.

#include <optional>
#include <string>

#include "core/async.h"
#include "core/runtime.h"
#include "net/public_only_resolver.h"

namespace velta::net {

// Whose lookups: a lane of the program's lookups each.
enum class LookupLane : unsigned char {
    mail_servers,    // the accounts' IMAP, SMTP and POP3 servers, the bridge's relay, the OAuth token requests
    web_requests,    // every other HTTP request: the maker's services, CardDAV, discovery, updates
    remote_content,  // hosts named by received mail (pictures, avatars)
};

struct NameLookup {
    HostResolver resolver = system_resolver();
    // None: the program's lookup pool of `lane` (tests give their own).
    std::optional<BlockingExecutor> pool;
    LookupLane lane = LookupLane::mail_servers;
};

// The pool `lookup` runs on.
BlockingExecutor lookup_pool(const NameLookup& lookup);

// The resolver's answer for `host`.
Task<HostAnswer> look_up(const NameLookup& lookup, std::string host);

}  // namespace velta::net
