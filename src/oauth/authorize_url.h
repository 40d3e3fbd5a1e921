#pragma once
// The authorization URL the browser opens: the provider's endpoint with the
// client, the redirect address, the scope, the PKCE challenge and the state
// form-encoded in a fixed order, then the provider's extra parameters in the
// order of the provider table, so one sign-in's URL is the same every run.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "oauth/provider_settings.h"

namespace velta::oauth {

// An endpoint that is not an absolute URL is a message error carrying the
// URL parser's text.
Result<std::string> build_authorize_url(const OAuthProviderConfig& config, std::string_view redirect_uri,
                                        std::string_view challenge, std::string_view state,
                                        std::optional<std::string_view> login_hint = std::nullopt);

}  // namespace velta::oauth
