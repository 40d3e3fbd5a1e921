#pragma once
// The sign-in tokens: their compact JSON text, the protected token file, the
// refresh, and the Authorization header of update requests (the sign-in
// token while fresh or refreshable, else the device token).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "http/http_client.h"
#include "updates/data_files.h"
#include "updates/oidc.h"

namespace velta::updates {

inline constexpr std::uint64_t kFreshnessMargin = 60;

std::string serialize_tokens(const Tokens& t);
std::optional<Tokens> parse_tokens(std::string_view text);
// True while `now` plus `margin` is still before `expires_at`.
bool tokens_valid_for(const Tokens& t, std::uint64_t now_unix, std::uint64_t margin);

PluginResult<> store_signin_tokens(const DataFiles& files, const Tokens& t);
std::optional<Tokens> load_signin_tokens(const DataFiles& files);

// The refresh-token grant; a reply without a new refresh token keeps `refresh_token`.
Task<PluginResult<Tokens>> refresh_tokens(const OidcClient& client, std::string refresh_token);

// Never fails: no usable token gives no header.
Task<std::vector<http::Header>> update_auth_headers(const Config& config, const DataFiles& files,
                                                    const SignInEnv& env);

}  // namespace velta::updates
