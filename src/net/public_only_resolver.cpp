/*
 * Turns a host name into the addresses that may be connected to, in two steps. The system resolver
 * asks getaddrinfo and copies its list into Asio addresses, or returns an error text;
 * judge_addresses then runs that answer through the filter and sets exactly one of the three
 * fields of a Resolution.
 */
#include "net/public_only_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <fmt/format.h>

namespace velta::net {

namespace ip = boost::asio::ip;

HostResolver system_resolver() {
    return [](const std::string& host) -> HostAnswer {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo may list an address once for each type, which would
        // put duplicates in the answer.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) return std::string(gai_strerror(rc));
        std::vector<ip::address> out;
        for (addrinfo* a = found; a; a = a->ai_next) {
            if (a->ai_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                // The sockaddr holds network byte order, while address_v4 takes the number in host
                // order.
                out.push_back(ip::address_v4(ntohl(in->sin_addr.s_addr)));
            } else if (a->ai_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
                ip::address_v6::bytes_type bytes;
                std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
                out.push_back(ip::address_v6(bytes, in6->sin6_scope_id));
            }
        }
        ::freeaddrinfo(found);
        return out;
    };
}

Resolution judge_addresses(const std::string& host, HostAnswer answer, const AddressFilter& filter) {
    Resolution r;
    if (auto* failure = std::get_if<std::string>(&answer)) {
        r.failure = std::move(*failure);
        return r;
    }
    auto& addresses = std::get<std::vector<ip::address>>(answer);
    if (addresses.empty()) {
        r.failure = fmt::format("aucune adresse pour {}", host);
        return r;
    }
    for (const auto& a : addresses) {
        if (!filter(a)) {
            r.refused = ResolveRefused{fmt::format("{} → {}", host, a.to_string())};
            return r;
        }
    }
    // Handed over only after the whole loop: a refusal at the second address must not leave the
    // first one usable.
    r.addresses = std::move(addresses);
    return r;
}

}  // namespace velta::net
