#pragma once
// Clicks on links in displayed mail: the path "/<hex nonce>/<index>" on the
// "veltalink" scheme or on https://veltalink.invalid becomes the event
// "mail-link" {"nonce","index"}. The back end keeps no table of links and
// never opens one; the reader view checks the nonce (docs/SHELL.md).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/assets/asset_server.h"

namespace velta::mail {

inline constexpr std::string_view kMailLinkScheme = "veltalink";
inline constexpr std::string_view kMailLinkEvent = "mail-link";

struct MailLinkClick {
    std::string nonce;  // hexadecimal digits as written
    std::uint64_t index = 0;

    bool operator==(const MailLinkClick&) const = default;
};

struct NavigationAllow {
    bool operator==(const NavigationAllow&) const = default;
};
struct NavigationBlock {
    bool operator==(const NavigationBlock&) const = default;
};
using NavigationDecision = std::variant<NavigationAllow, MailLinkClick, NavigationBlock>;

std::optional<MailLinkClick> parse_mail_link_path(std::string_view path);
// The click (if any) and the scheme's answer: 204 or 404, only
// "Cache-Control: no-store", empty body.
std::pair<std::optional<MailLinkClick>, platform::AssetResponse> mail_link_response(std::string_view path);
// The verdict on a URL the shell refused. Only the shell's own rule allows
// (about:blank, about:srcdoc, data:, blob:, the application's origin); a link
// path on the scheme or on https link-host URLs is a click; everything else,
// loopback web servers and file: included, is blocked.
NavigationDecision classify_navigation(std::string_view url);
// The JSON payload of the event.
std::string mail_link_payload(const MailLinkClick& click);

}  // namespace velta::mail
