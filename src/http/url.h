#pragma once
// URL parsing for the HTTP client and its callers (libcurl's URL parser):
// the parts a request decision needs, relative references and the loopback
// test that keeps local peers off the proxy.

#include <optional>
#include <string>
#include <string_view>

namespace velta::http {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; IPv6 without brackets
    int port = 0;        // the explicit port, else the scheme's default
    std::string text;    // the whole URL as the parser writes it
};

// An absolute URL with a scheme and a host; nullopt otherwise, and for a
// host holding a control byte or "%" once decoded. A numeric (IPv4) host
// is written in its dotted form, so that reading `text` gives `host` again.
std::optional<UrlParts> parse_url(std::string_view text);
// The same, read as the URL standard reads hosts (a host ending in a number
// must be an IPv4 address), with the fault in `fault` when it is none:
// "relative URL without a base" for a text without a scheme, "empty host",
// "invalid port number", "invalid domain character", "invalid IPv4 address",
// "invalid IPv6 address", else "invalid URL".
std::optional<UrlParts> parse_url(std::string_view text, std::string& fault);
// `url` with its host replaced by `host` (an IPv6 literal in brackets).
std::optional<std::string> replace_host(std::string_view url, std::string_view host);
// `reference` (absolute, or relative to `base`) as an absolute URL.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// "localhost" (ASCII case ignored, nothing longer), an IPv4 address whose
// first octet is 127 in any form the URL standard reads as IPv4, or ::1.
bool is_loopback_host(std::string_view host);

// The IPv4 address of a host text read as the URL standard reads it
// ("127.1", "0x7f.0.0.1", "2130706433"), or nullopt for another host.
std::optional<unsigned long> parse_ipv4_host(std::string_view host);

}  // namespace velta::http
