#pragma once
// A URL the guarded fetcher is about to request, read as the URL standard
// reads it, and the checks it must pass before any connection: the scheme,
// the port and, for a literal address, the address filter. A literal host
// is kept in its canonical form, and the URL handed to curl carries it, so
// that curl connects to the very address that was checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "http/url.h"
#include "net/fetch_error.h"
#include "net/fetch_policy.h"

namespace velta::net {

struct FetchUrl {
    http::UrlParts parts;  // parts.text: the URL to request
    std::optional<boost::asio::ip::address> literal;
};

// An absolute URL; InvalidUrl with the parser's fault otherwise.
std::variant<FetchUrl, FetchError> parse_fetch_url(std::string_view text);
// `reference` resolved against `base` (relative references allowed).
std::variant<FetchUrl, FetchError> resolve_fetch_url(const FetchUrl& base, std::string_view reference);

// Scheme, port, then a literal address through the filter; none when allowed.
std::optional<FetchError> check_fetch_url(const FetchPolicy& policy, const FetchUrl& url);

}  // namespace velta::net
