#pragma once
// Server discovery: the settings that the mail API's auto-configuration
// lookup returns for a mail domain (read only; texts kept as received, the
// security word read later with security_from_text), and the discovery
// result shown to the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/account.h"

namespace velta {

// One candidate server of a discovered configuration.
struct AcServer {
    std::string protocol;
    std::string host;
    std::uint16_t port = 0;
    std::string security;  // free text
    std::string auth;

    bool operator==(const AcServer&) const = default;
};

// The OpenID Connect hint of a domain; its issuer names the OAuth provider.
struct AcOidc {
    std::string issuer;
    std::string scopes;

    bool operator==(const AcOidc&) const = default;
};

struct MailConfig {
    std::string domain;
    std::optional<AcOidc> oidc;
    std::vector<AcServer> imap;
    std::vector<AcServer> pop3;
    std::vector<AcServer> smtp;
    std::string source;
    std::string status;  // "not_found" when the lookup has no settings
    std::vector<std::string> trace;

    bool operator==(const MailConfig&) const = default;
};

// The answer of discovering the servers of an address.
struct DiscoveryResult {
    ServerConfig server;
    bool imap_found = false;
    bool smtp_found = false;
    std::vector<std::string> trace;  // the steps taken, in order
    std::optional<std::string> oauth_provider;
    std::optional<std::string> source;
    bool can_search_wider = false;

    bool operator==(const DiscoveryResult&) const = default;
};

template <>
struct json::Record<AcServer> {
    static constexpr std::string_view name = "AcServer";
    static constexpr auto fields = std::tuple{
        json::required("protocol", &AcServer::protocol),
        json::required("host", &AcServer::host),
        json::required("port", &AcServer::port),
        json::required("security", &AcServer::security),
        json::required("auth", &AcServer::auth),
    };
};

template <>
struct json::Record<AcOidc> {
    static constexpr std::string_view name = "AcOidc";
    static constexpr auto fields = std::tuple{
        json::required("issuer", &AcOidc::issuer),
        json::required("scopes", &AcOidc::scopes),
    };
};

template <>
struct json::Record<MailConfig> {
    static constexpr std::string_view name = "MailConfig";
    static constexpr auto fields = std::tuple{
        json::required("domain", &MailConfig::domain),
        json::defaulted("oidc", &MailConfig::oidc),
        json::defaulted("imap", &MailConfig::imap),
        json::defaulted("pop3", &MailConfig::pop3),
        json::defaulted("smtp", &MailConfig::smtp),
        json::required("source", &MailConfig::source),
        json::required("status", &MailConfig::status),
        json::defaulted("trace", &MailConfig::trace),
    };
};

template <>
struct json::Record<DiscoveryResult> {
    using D = DiscoveryResult;
    static constexpr std::string_view name = "DiscoveryResult";
    static constexpr auto fields = std::tuple{
        json::required("server", &D::server),
        json::required("imapFound", &D::imap_found),
        json::required("smtpFound", &D::smtp_found),
        json::required("trace", &D::trace),
        json::optional("oauthProvider", &D::oauth_provider),
        json::optional("source", &D::source),
        json::required("canSearchWider", &D::can_search_wider),
    };
};

}  // namespace velta
