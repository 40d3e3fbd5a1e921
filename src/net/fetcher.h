#pragma once
// The guarded fetcher: downloads one resource named by a URL that came from
// outside the program (a picture in a mail, a profile picture) and refuses
// everything that would reach anything but the public internet. Each hop's
// URL is checked, host names are resolved here and only vetted addresses
// are handed to curl, every socket is checked again as curl opens it, no
// proxy is used, redirects are followed here, and one deadline covers the
// whole fetch and its body.
//
//   auto built = net::build_fetcher(net::default_fetch_policy(), env);
//   auto outcome = co_await net::fetch(std::get<net::Fetcher>(built), url);
//
// A fetcher is immutable once built and serves any number of concurrent
// fetches; it keeps its own connection pool, so it never reuses a
// connection another client opened.

#include <optional>
#include <string>
#include <variant>

#include "core/async.h"
#include "core/clock.h"
#include "http/http_client.h"
#include "net/fetch_error.h"
#include "net/fetch_policy.h"
#include "net/name_lookup.h"
#include "net/public_only_resolver.h"

namespace velta::net {

struct Fetched {
    std::string bytes;
    std::optional<std::string> content_type;  // lower-cased, without parameters
};

using FetchOutcome = std::variant<Fetched, FetchError>;

class Fetcher {
public:
    const FetchPolicy& policy() const { return policy_; }

private:
    friend std::variant<Fetcher, FetchError> build_fetcher(FetchPolicy, const http::Environment&, HostResolver,
                                                           Clock&);
    friend Task<FetchOutcome> fetch(const Fetcher&, std::string);
    Fetcher(FetchPolicy policy, http::Client client, NameLookup lookup, Clock& clock);

    FetchPolicy policy_;
    http::Client client_;
    NameLookup lookup_;
    Clock* clock_;  // the whole fetch's deadline
};

// Network with the client's message when the environment has no engine or pool.
// `clock` outlives the fetcher.
std::variant<Fetcher, FetchError> build_fetcher(FetchPolicy policy, const http::Environment& env,
                                                HostResolver resolver = system_resolver(),
                                                Clock& clock = system_clock());

// The fetcher must outlive the fetch.
Task<FetchOutcome> fetch(const Fetcher& fetcher, std::string url);

// A client failure as a fetch failure: a refused socket address, a time-out,
// an over-large body, else Network with the client's text.
FetchError map_client_error(const http::HttpError& e, std::string_view host, std::uint64_t max_body_bytes);

}  // namespace velta::net
