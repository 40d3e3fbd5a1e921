#pragma once
// The fixed settings of the two OAuth mail providers, one table for both:
// client registrations (build configuration), endpoints, scopes, loopback
// host, mail servers and extra authorization parameters. The application
// state holds one copy; tests build their own with loopback endpoints.
// The client values are public values of an installed application: they
// are never logged all the same.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::oauth {

struct ProviderServer {
    std::string host;
    std::string security;  // "ssl" or "starttls"
    std::uint16_t port = 0;
};

struct OAuthProviderConfig {
    std::string provider;  // "google" or "microsoft"
    std::string client_id;
    std::string authorize_url;
    std::string token_url;
    std::string scope;
    std::string redirect_host;
    ProviderServer imap;
    ProviderServer smtp;
    std::vector<std::pair<std::string, std::string>> extra_params;
};

struct ProviderSettings {
    OAuthProviderConfig google;
    OAuthProviderConfig microsoft;
    std::string google_client_secret;  // goes only to Google's token endpoint
};

// The published endpoints and hosts with the build's client registrations.
ProviderSettings build_provider_settings();

inline const OAuthProviderConfig& google_provider_config(const ProviderSettings& s) { return s.google; }
inline const OAuthProviderConfig& microsoft_provider_config(const ProviderSettings& s) { return s.microsoft; }
// The provider of exactly that name ("google", "microsoft"), or nullptr.
const OAuthProviderConfig* provider_config(const ProviderSettings& s, std::string_view name);

// The hosts that name an OAuth issuer: Google's accounts host, Microsoft's
// consumer sign-in host and the identity platform's host.
inline constexpr std::string_view kGoogleAccountsHost = "accounts.google.com";
inline constexpr std::string_view kMicrosoftConsumerHost = "login.live.com";
inline constexpr std::string_view kMicrosoftIdentityHost = "login.microsoftonline.com";

}  // namespace velta::oauth
