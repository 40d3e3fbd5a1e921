#include "http/fuzz_entries.h"

#include <cstdlib>
#include <string>

#include "http/url.h"

namespace velta::http::fuzz {

void url(std::string_view bytes) {
    // libcurl takes a C string: the text ends at a NUL byte.
    const std::string text(bytes.substr(0, bytes.find('\0')));
    auto u = parse_url(text);
    (void)is_loopback_host(text);
    (void)parse_ipv4_host(text);
    if (!u) return;
    auto again = parse_url(u->text);
    if (!again || again->host != u->host || again->scheme != u->scheme || again->port != u->port) std::abort();
    (void)resolve_url(u->text, "../x?y#z");
}

}  // namespace velta::http::fuzz
