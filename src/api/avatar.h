#pragma once
// The avatar lookup's own pieces: where a correspondent's picture lives at
// the public avatar service, and the guarded fetcher that brings it. Only
// the address hash and the two fixed parameters go to the service.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/result.h"
#include "http/http_client.h"
#include "net/fetch_policy.h"
#include "net/fetcher.h"
#include "net/public_only_resolver.h"

namespace velta::api {

inline constexpr std::string_view kAvatarServiceBase = "https://gravatar.com";

// Where pictures come from: the service's origin and the fetch rules. The
// shipped program keeps the defaults; tests hand in a loopback picture host
// with a policy that admits it.
struct AvatarSource {
    std::string origin = std::string(kAvatarServiceBase);
    std::optional<net::FetchPolicy> policy;  // none: avatar_fetch_policy()
    net::HostResolver resolver;              // none: the system's
};

// The picture of the trimmed, lower-cased address at 128 pixels; the
// service answers 404 when it has none.
std::string avatar_url(std::string_view email, std::string_view origin = kAvatarServiceBase);
// The default policy with the product's user agent, 10 s and 512 KiB.
net::FetchPolicy avatar_fetch_policy();
// The error of a failed avatar client build, in the UI language.
AppError avatar_client_error(std::string_view failure);
// The fetcher of one avatars call.
Result<net::Fetcher> avatar_http_client(const http::Environment& env, const AvatarSource& source);

}  // namespace velta::api
