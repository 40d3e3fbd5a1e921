/*
 * Fills both providers' settings from fixed endpoints and build-time client macros, and looks one
 * up by name.
 */
#include "oauth/provider_settings.h"

#include "oauth_clients.h"

namespace velta::oauth {

ProviderSettings build_provider_settings() {
    ProviderSettings s;
    // access_type=offline asks Google for a refresh token; prompt=consent asks again each time,
    // since a repeated sign-in may otherwise bring none.
    s.google = OAuthProviderConfig{
        .provider = "google",
        .client_id = CORVANE_GOOGLE_CLIENT_ID,
        .authorize_url = "https://accounts.google.com/o/oauth2/v2/auth",
        .token_url = "https://oauth2.googleapis.com/token",
        .scope = "https://mail.google.com/ openid email profile",
        .redirect_host = "127.0.0.1",
        .imap = {"imap.gmail.com", "ssl", 993},
        .smtp = {"smtp.gmail.com", "ssl", 465},
        .extra_params = {{"access_type", "offline"}, {"prompt", "consent"}},
    };
    // Here the offline_access scope asks for the refresh token. SMTP on 587 starts in plain text
    // and upgrades by STARTTLS, while Google's 465 is TLS from the first byte.
    s.microsoft = OAuthProviderConfig{
        .provider = "microsoft",
        .client_id = CORVANE_MICROSOFT_CLIENT_ID,
        .authorize_url = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
        .token_url = "https://login.microsoftonline.com/common/oauth2/v2.0/token",
        .scope = "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
                 "offline_access openid email profile",
        .redirect_host = "localhost",
        .imap = {"outlook.office365.com", "ssl", 993},
        .smtp = {"smtp.office365.com", "starttls", 587},
        .extra_params = {{"prompt", "select_account"}},
    };
    s.google_client_secret = CORVANE_GOOGLE_CLIENT_SECRET;
    return s;
}

// The result points into `s` and is valid only while that object lives. Case matters: "Google"
// gives nullptr.
const OAuthProviderConfig* provider_config(const ProviderSettings& s, std::string_view name) {
    if (name == "google") return &s.google;
    if (name == "microsoft") return &s.microsoft;
    return nullptr;
}

}  // namespace velta::oauth
