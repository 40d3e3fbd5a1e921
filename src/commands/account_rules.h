#pragma once
// The checks of the account commands, apart from their steps: the display
// name rule, the address checks of an OAuth sign-in and the mail hosts an
// OAuth account may use.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "oauth/pending_logins.h"
#include "oauth/provider_settings.h"
#include "records/account.h"

namespace velta::commands {

// White-space runs collapsed to one space and trimmed; empty gives none;
// control characters and more than 80 characters are refused.
Result<std::optional<std::string>> normalize_label(std::string_view text);
// Same length and equal once A-Z are folded to lower case.
bool same_address_ascii_case(std::string_view a, std::string_view b);
// The account's address (trimmed) against the signed-in one.
Result<> check_oauth_address_match(const oauth::PendingOAuthLogin& login, const Account& account);
// The provider and address of a reconnect (the stored address as it is).
Result<> check_reconnect_address(const oauth::PendingOAuthLogin& login, const Account& account);
// An OAuth account's servers must be its provider's mail hosts (ASCII case
// ignored): its access token goes to them.
Result<> check_oauth_hosts(const oauth::ProviderSettings& providers, const std::string& provider, const Account& account);

}  // namespace velta::commands
