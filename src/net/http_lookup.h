#pragma once
// The program's name lookup as the HTTP client takes it: the names of
// every request (the maker's services, the user's CardDAV, OAuth and
// discovery servers) are looked up here, not by curl's own resolver.
// Every caller names the lane: a request that defaulted to one would
// queue, unseen, behind (or in front of) lookups it has nothing to do with.

#include <optional>

#include "http/http_client.h"
#include "net/name_lookup.h"

namespace velta::net {

// Through `resolver`, on the program's pool of `lane`: the web requests'
// lane for requests of their own, so a name that hangs there never holds a
// thread an account's connect waits for.
http::HostLookup http_lookup(LookupLane lane, HostResolver resolver = system_resolver());
// Through `lookup`'s resolver on `lane`, on `lookup`'s own pool when it
// has one (a test's).
http::HostLookup http_lookup(LookupLane lane, NameLookup lookup);

}  // namespace velta::net
