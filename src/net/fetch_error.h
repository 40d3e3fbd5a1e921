#pragma once
// Why a guarded fetch failed. The display texts are French only: they reach
// logs and the clients' own messages, never the front end as they are.

#include <cstdint>
#include <string>

namespace velta::net {

struct FetchError {
    enum class Kind {
        InvalidUrl,        // text: the URL parser's fault
        SchemeNotAllowed,  // text: the scheme
        PortNotAllowed,    // number: the port
        NonPublicAddress,  // text: the address, or "host → address"
        TooManyRedirects,
        HttpStatus,        // number: the status
        BodyTooLarge,      // number: the cap
        Timeout,
        Network,           // text: the HTTP client's message
    };
    Kind kind = Kind::Network;
    std::string text;
    std::uint64_t number = 0;

    bool operator==(const FetchError&) const = default;
};

std::string fetch_error_display(const FetchError& e);

}  // namespace velta::net
