/*
 * Builds the starting policy; its address filter wraps is_public_ip behind a shared pointer, so
 * copies of the policy share one filter.
 */
#include "net/fetch_policy.h"

#include "net/public_ip.h"

namespace velta::net {

FetchPolicy default_fetch_policy() {
    FetchPolicy p;
    p.user_agent = "Mozilla/5.0";
    p.allowed_ports = std::vector<std::uint16_t>{80, 443};
    p.timeout = std::chrono::seconds(15);
    p.address_filter = std::make_shared<const AddressFilter>(&is_public_ip);
    p.max_body_bytes = kDefaultMaxBodyBytes;
    p.max_redirects = 5;
    return p;
}

}  // namespace velta::net
