#pragma once
// The program's name lookup as the HTTP client takes it: the names of
// every request (the maker's services, the user's CardDAV, OAuth and
// discovery servers) are looked up here, not by curl's own resolver.

#include "http/http_client.h"
#include "net/name_lookup.h"

namespace velta::net {

// Through `resolver`, on the web requests' own lane: a name that hangs there
// never holds a thread an account's connect waits for.
http::HostLookup http_lookup(HostResolver resolver = system_resolver());
// Through `lookup` as given (a test's own pool).
http::HostLookup http_lookup(NameLookup lookup);

}  // namespace velta::net
