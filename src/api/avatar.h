#pragma once
// The avatar lookup's own pieces: where a correspondent's picture lives at
// the public avatar service, and how the avatar fetch is bounded.

#include <string>
#include <string_view>

#include "net/fetch_policy.h"
#include "core/app_error.h"

namespace velta::api {

inline constexpr std::string_view kAvatarServiceBase = "https://gravatar.com";

// The picture of the trimmed, lower-cased address at 128 pixels; the
// service answers 404 when it has none.
std::string avatar_url(std::string_view email);
// The default policy with the product's user agent, 10 s and 512 KiB.
net::FetchPolicy avatar_fetch_policy();
// The error of a failed avatar client build, in the UI language.
AppError avatar_client_error(std::string_view failure);

}  // namespace velta::api
