#include "mail/links/mail_links_plugin.h"

#include "core/log.h"
#include "mail/links/mail_link.h"

namespace velta::mail {
namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::mail_links";

class MailLinksPlugin final : public platform::Plugin {
public:
    std::string_view name() const override { return "mail-links"; }
    bool handle(platform::PluginCall&) override { return false; }
};

void forward(const MailLinkClick& click, const EmitEvent& emit) {
    auto sent = emit(kMailLinkEvent, mail_link_payload(click));
    if (!sent.ok()) log::warn(kLogTarget, "clic sur un lien non transmis à l'interface : {}", sent.error().text());
}

// The path of a request URI: after the authority, without query or fragment.
std::string_view uri_path(std::string_view uri) {
    const auto colon = uri.find(':');
    std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string_view("/") : rest;
}

}  // namespace

platform::AssetResponse handle_mail_link_request(std::string_view uri, const EmitEvent& emit) {
    auto [click, response] = mail_link_response(uri_path(uri));
    if (click) forward(*click, emit);  // handed to the shell before the answer
    return response;
}

bool mail_link_navigation_guard(std::string_view uri, const EmitEvent& emit) {
    const NavigationDecision d = classify_navigation(uri);
    if (const auto* click = std::get_if<MailLinkClick>(&d)) {
        forward(*click, emit);
        return true;  // cancelled, and taken care of
    }
    if (std::holds_alternative<NavigationBlock>(d)) log::debug(kLogTarget, "navigation externe bloquée dans la webview");
    return false;
}

std::shared_ptr<platform::Plugin> mail_links_plugin(platform::Shell& shell) {
    platform::Shell* s = &shell;
    EmitEvent emit = [s](std::string_view event, std::string_view payload) { return s->emit(event, payload); };
    shell.register_uri_scheme(
        std::string(kMailLinkScheme),
        [emit](std::string_view uri) -> Result<platform::AssetResponse> { return handle_mail_link_request(uri, emit); },
        platform::SchemeRole::LinkTarget);
    shell.add_navigation_handler([emit](std::string_view uri) { return mail_link_navigation_guard(uri, emit); });
    return std::make_shared<MailLinksPlugin>();
}

}  // namespace velta::mail
