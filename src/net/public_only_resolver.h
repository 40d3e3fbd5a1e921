#pragma once
// Name resolution for the guarded fetcher: done on our side, every address
// judged by the filter, and the vetted list pinned for curl, so the address
// checked is the address connected to. The system resolver is a seam: tests
// map their host names to chosen addresses.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "net/fetch_policy.h"

namespace velta::net {

// The host's addresses in the resolver's order, or its failure text.
using HostAnswer = std::variant<std::vector<boost::asio::ip::address>, std::string>;

// Blocking.
using HostResolver = std::function<HostAnswer(const std::string& host)>;

// getaddrinfo, for TCP.
HostResolver system_resolver();

// A refused address among a host's: "host → address".
struct ResolveRefused {
    std::string text;
};

struct Resolution {
    std::vector<boost::asio::ip::address> addresses;  // every one passed the filter
    std::optional<ResolveRefused> refused;
    std::optional<std::string> failure;  // the resolver's, or "aucune adresse pour {host}"
};

// One refused address refuses the whole host.
Resolution judge_addresses(const std::string& host, HostAnswer answer, const AddressFilter& filter);

}  // namespace velta::net
