/*
 * Reads URLs for the fetcher and tests them against its policy. First URLs and redirect targets
 * both end in parse_fetch_url, so a literal address in either is found and rewritten the same way.
 * The check relies on that: a literal goes through the filter, while a host name passes and is
 * left for the caller to resolve and judge.
 */
#include "net/fetch_url.h"

#include <algorithm>

namespace velta::net {

namespace ip = boost::asio::ip;

namespace {

FetchError invalid(std::string fault) { return FetchError{FetchError::Kind::InvalidUrl, std::move(fault)}; }

}  // namespace

std::variant<FetchUrl, FetchError> parse_fetch_url(std::string_view text) {
    std::string fault;
    auto parts = http::parse_url(text, fault);
    if (!parts) return invalid(fault);
    FetchUrl out;
    out.parts = std::move(*parts);
    // The colon test leaves IPv6 hosts to the branch below. A parsed value of 0x7F000001 becomes
    // 127.0.0.1.
    if (auto v4 = http::parse_ipv4_host(out.parts.host); v4 && out.parts.host.find(':') == std::string::npos) {
        out.literal = ip::address_v4(static_cast<std::uint32_t>(*v4));
    } else if (out.parts.host.find(':') != std::string::npos) {
        boost::system::error_code ec;
        auto v6 = ip::make_address_v6(out.parts.host, ec);
        if (ec) return invalid("invalid IPv6 address");
        // No zone: a zone names a local interface, never a public host.
        out.literal = ip::address_v6(v6.to_bytes());
    }
    if (out.literal) {
        // An IPv6 host needs brackets inside a URL, but to_string gives none; parts.host is kept
        // without them.
        const std::string canonical =
            out.literal->is_v6() ? "[" + out.literal->to_string() + "]" : out.literal->to_string();
        auto rebuilt = http::replace_host(out.parts.text, canonical);
        if (!rebuilt) return invalid("invalid URL");
        out.parts.text = std::move(*rebuilt);
        out.parts.host = out.literal->to_string();
    }
    return out;
}

std::variant<FetchUrl, FetchError> resolve_fetch_url(const FetchUrl& base, std::string_view reference) {
    auto next = http::resolve_url(base.parts.text, reference);
    if (!next) return invalid("invalid URL");
    return parse_fetch_url(*next);
}

std::optional<FetchError> check_fetch_url(const FetchPolicy& policy, const FetchUrl& url) {
    const auto& p = url.parts;
    if (p.scheme != "http" && p.scheme != "https") return FetchError{FetchError::Kind::SchemeNotAllowed, p.scheme};
    const auto port = static_cast<std::uint16_t>(p.port);
    if (policy.allowed_ports &&
        std::find(policy.allowed_ports->begin(), policy.allowed_ports->end(), port) == policy.allowed_ports->end())
        return FetchError{FetchError::Kind::PortNotAllowed, {}, port};
    // A policy without a filter refuses literal addresses instead of letting them through.
    if (url.literal && (!policy.address_filter || !(*policy.address_filter)(*url.literal)))
        return FetchError{FetchError::Kind::NonPublicAddress, url.literal->to_string()};
    return std::nullopt;
}

}  // namespace velta::net
