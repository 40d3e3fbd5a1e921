#pragma once
// What the guarded fetcher of remote content applies to every fetch: who it
// says it is, which ports, how long, how much, how many redirects, and the
// guard that refuses host names resolving to non-public addresses.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velta::api {

struct FetchPolicy {
    std::string user_agent;
    std::vector<std::uint16_t> allowed_ports;
    std::chrono::milliseconds time_limit{0};
    std::uint64_t max_body_bytes = 0;
    unsigned max_redirects = 0;
    bool refuse_non_public_addresses = true;

    bool operator==(const FetchPolicy&) const = default;
};

inline FetchPolicy default_fetch_policy() {
    return FetchPolicy{"Mozilla/5.0", {80, 443}, std::chrono::seconds(15), 12582912, 5, true};
}

}  // namespace velta::api
