#pragma once
// The rules of one guarded fetcher: who it says it is, which ports, how
// long a whole fetch may take, how large a body may be, how many redirects
// it follows, and which addresses it may contact. Clients take the default
// and change single fields; tests admit their loopback host through the
// filter, which the shipped program never does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace velta::net {

// Shared by the fetcher, its resolver and the socket check; called from any thread.
using AddressFilter = std::function<bool(const boost::asio::ip::address&)>;

struct FetchPolicy {
    std::string user_agent;
    std::optional<std::vector<std::uint16_t>> allowed_ports;  // none: every port
    std::chrono::milliseconds timeout{0};                     // one whole fetch, every hop and the body
    std::shared_ptr<const AddressFilter> address_filter;
    std::uint64_t max_body_bytes = 0;
    unsigned max_redirects = 0;
};

inline constexpr std::uint64_t kDefaultMaxBodyBytes = 12582912;
inline constexpr std::chrono::seconds kConnectTimeout{8};

// "Mozilla/5.0", ports 80 and 443, 15 s, public addresses only, 12 MiB, 5 redirects.
FetchPolicy default_fetch_policy();

}  // namespace velta::net
