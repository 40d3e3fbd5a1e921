#include "mail/links/mail_link.h"

#include <fmt/format.h>

#include "platform/context/deployment.h"

namespace velta::mail {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without port
    std::string path;    // without query and fragment
};

std::optional<UrlParts> split_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UrlParts u;
    u.scheme = lower_ascii(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (!authority.starts_with("[")) authority = authority.substr(0, authority.find(':'));
        u.host = lower_ascii(authority);
    }
    u.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    if (u.path.empty()) u.path = "/";
    return u;
}

}  // namespace

std::optional<MailLinkClick> parse_mail_link_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view nonce = path.substr(0, slash);
    std::string_view index = path.substr(slash + 1);
    if (nonce.empty()) return std::nullopt;
    for (char c : nonce)
        if (!is_hex(c)) return std::nullopt;
    if (!index.empty() && index.front() == '+') index.remove_prefix(1);
    if (index.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : index) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return MailLinkClick{std::string(nonce), value};
}

std::pair<std::optional<MailLinkClick>, platform::AssetResponse> mail_link_response(std::string_view path) {
    auto click = parse_mail_link_path(path);
    platform::AssetResponse r;
    r.status = click ? 204 : 404;
    r.headers = {{"Cache-Control", "no-store"}};
    return {std::move(click), std::move(r)};
}

NavigationDecision classify_navigation(std::string_view url) {
    if (url == "about:blank" || url == "about:srcdoc" || url.starts_with("data:") || url.starts_with("blob:"))
        return NavigationAllow{};
    const auto u = split_url(url);
    if (!u) return NavigationBlock{};
    if (u->scheme == "corvane" && u->host == "localhost") return NavigationAllow{};
    if (u->scheme == kMailLinkScheme) {
        if (auto click = parse_mail_link_path(u->path)) return *click;
        return NavigationBlock{};
    }
    if (u->scheme == "https" && u->host == platform::deployment::kMailLinkPlaceholderHost) {
        if (auto click = parse_mail_link_path(u->path)) return *click;
    }
    return NavigationBlock{};
}

std::string mail_link_payload(const MailLinkClick& click) {
    // The nonce is hexadecimal digits only, so it needs no escaping.
    return fmt::format(R"({{"nonce":"{}","index":{}}})", click.nonce, click.index);
}

}  // namespace velta::mail
