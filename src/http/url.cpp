/*
 * Parses, checks and rewrites URLs through libcurl's URL handle, adding the IPv4 number rules of
 * the URL standard on top. The plain parser normalises numeric hosts to dotted form, and the
 * variant reporting a fault runs its own checks around it to name the reason for a refusal. Host
 * replacement and reference resolution edit a handle and read the whole URL back. The loopback
 * test works on host text alone and shares the IPv4 reader with the parsers. No state is kept
 * between calls, and each handle is freed on every return path.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <vector>

namespace velta::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// curl allocates the returned text, so it is copied and then released with curl_free. A part the
// URL lacks makes curl return an error, which becomes nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart what, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, what, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// One dotted part of an IPv4 host: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
    if (p.empty()) return std::nullopt;
    int base = 10;
    // The prefix picks the base: "0x7f" is 127 and "010" is 8. A lone "0" is too short for either
    // prefix and stays decimal, while a bare "0x" has no digits left and yields 0.
    if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p.remove_prefix(2);
    } else if (p.size() >= 2 && p[0] == '0') {
        base = 8;
        p.remove_prefix(1);
    }
    std::uint64_t v = 0;
    for (char c : p) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Catches 8 and 9 in an octal part, so "08" is refused instead of being read as decimal.
        if (d >= base) return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Checked after each digit, so v is at most 32 bits wide before the next multiplication
        // and the 64-bit arithmetic cannot wrap, however long the text is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return v;
}

}  // namespace

std::optional<unsigned long> parse_ipv4_host(std::string_view host) {
    // One trailing dot is allowed, as in "127.0.0.1."; a second one leaves an empty part, which
    // ipv4_number refuses.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.empty() || parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> nums;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        nums.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return std::nullopt;
    // The last number fills all the bytes the earlier ones leave: 32 bits when alone, 24 after one
    // part, 8 after three. For "127.1" the limit is 2^24, and 1 + (127 << 24) gives 2130706433.
    const std::size_t rest_bits = 8 * (5 - nums.size());
    if (rest_bits < 64 && nums.back() >= (1ull << rest_bits)) return std::nullopt;
    std::uint64_t v = nums.back();
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
    return static_cast<unsigned long>(v);
}

bool is_loopback_host(std::string_view host) {
    // Accepts an IPv6 host with or without brackets, since UrlParts carries it without them.
    if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (lower(std::string(host)) == "localhost") return true;
    if (host == "::1" || lower(std::string(host)) == "0:0:0:0:0:0:0:1") return true;
    auto v4 = parse_ipv4_host(host);
    return v4 && ((*v4 >> 24) & 0xFF) == 127;
}

std::optional<UrlParts> parse_url(std::string_view text) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string s(text);
    // The flag lets through schemes this libcurl cannot transfer, so a caller that needs http or
    // https must check the scheme itself.
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    // The host as decoded: a control byte or a "%" left in it could not be
    // written back and read again as the same host.
    for (unsigned char c : *host)
        if (c < 0x20 || c == 0x7f || c == '%') return std::nullopt;
    // A numeric host written in its dotted form once, so that the written
    // URL reads back as this host ("2%30643" decodes to "20643", which a
    // second reading takes for 0.0.80.163).
    if (host->front() != '[') {
        if (auto v4 = parse_ipv4_host(*host)) {
            const std::string dotted = std::to_string((*v4 >> 24) & 0xFF) + "." + std::to_string((*v4 >> 16) & 0xFF) +
                                       "." + std::to_string((*v4 >> 8) & 0xFF) + "." + std::to_string(*v4 & 0xFF);
            if (dotted != *host) {
                // The handle is changed along with the local copy because the full URL is read
                // from it further down; otherwise host and text could disagree.
                if (curl_url_set(u.get(), CURLUPART_HOST, dotted.c_str(), 0) != CURLUE_OK) return std::nullopt;
                host = dotted;
            }
        }
    }
    UrlParts out;
    out.scheme = lower(*scheme);
    out.host = lower(*host);
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    // With no explicit port curl supplies the scheme's default; for a scheme it has no default
    // for, the port stays 0.
    if (auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) out.port = std::atoi(port->c_str());
    out.text = part(u.get(), CURLUPART_URL).value_or(s);
    return out;
}

namespace {

// Looks for a leading letter, then letters, digits, "+", "-" or "." up to a colon, after skipping
// leading white space. "/a:b" fails at its first character and "a/b:c" at the slash, so a colon
// later in a path does not count as a scheme.
bool has_scheme(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    text.remove_prefix(i);
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
    for (std::size_t j = 1; j < text.size(); ++j) {
        const char c = text[j];
        if (c == ':') return true;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return false;
}

// The URL standard reads a host whose last label is a number as IPv4.
bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    auto dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    // A bare "0x" counts as a number too, in line with ipv4_number, which reads it as 0.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }
    for (char c : last)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string fault_of(CURLUcode rc) {
    switch (rc) {
        case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
        case CURLUE_BAD_HOSTNAME: return "invalid domain character";
        case CURLUE_NO_HOST: return "empty host";
        case CURLUE_BAD_IPV6: return "invalid IPv6 address";
        default: return "invalid URL";
    }
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text, std::string& fault) {
    fault.clear();
    if (!has_scheme(text)) {
        fault = "relative URL without a base";
        return std::nullopt;
    }
    UrlHandle u(curl_url());
    if (!u) {
        fault = "invalid URL";
        return std::nullopt;
    }
    std::string s(text);
    // This first parse serves to obtain curl's error code, which the overload without a fault text
    // discards.
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
        fault = fault_of(rc);
        return std::nullopt;
    }
    auto parts = parse_url(text);
    if (!parts) {
        fault = "empty host";
        return std::nullopt;
    }
    const bool literal = parts->host.find(':') != std::string::npos;
    if (!literal && ends_in_number(parts->host) && !parse_ipv4_host(parts->host)) {
        fault = "invalid IPv4 address";
        return std::nullopt;
    }
    return parts;
}

std::optional<std::string> replace_host(std::string_view url, std::string_view host) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string s(url), h(host);
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_HOST, h.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Read back from the handle, so the scheme, port, path and query of the original URL are kept
    // around the new host.
    return part(u.get(), CURLUPART_URL);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string b(base), r(reference);
    // The base must be set first and be absolute, because an empty handle has nothing to resolve a
    // relative text against.
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

}  // namespace velta::http
