#pragma once
// Deployment settings: the outside hosts, the sign-in client and the update key.
// They are fixed when the program is built; a deployment for another
// infrastructure changes them here and nowhere else.

#include <string_view>

namespace velta::platform::deployment {

// The maker's service API; the page may open secure websockets to it.
inline constexpr std::string_view kServiceApiHost = "api.tarnwick.eu";
// The maker's directory service (published keys, addresses, pairing).
inline constexpr std::string_view kDirectoryHost = "directory.tarnwick.eu";
// The maker's lists service (mailing lists and subscribers) and the
// support address its suspended-list message names.
inline constexpr std::string_view kListsServiceHost = "listes.tarnwick.eu";
inline constexpr std::string_view kListsSupportAddress = "support@tarnwick.eu";
// The crash-report service the page's crash client posts to.
inline constexpr std::string_view kCrashReportHost = "crash.tarnwick.eu";
// Placeholder host of mail-link URLs on desktop web views (".invalid" never resolves).
inline constexpr std::string_view kMailLinkPlaceholderHost = "veltalink.invalid";
// Update channel and identity provider of the update and sign-in plugin.
inline constexpr std::string_view kUpdateServerHost = "updates.tarnwick.eu";
inline constexpr std::string_view kIdentityProviderHost = "auth.tarnwick.eu";
inline constexpr std::string_view kSignInClientId = "xilmt9nrpb1iH4JDcmxRWdFRyYIhHzcVZUv81gk4";
// Base64 of the minisign public-key file that update artefacts are verified with.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjM4NkNGQUNBRDVEM0YzRApSV1E5UDEydHJNK0dZ"
    "d21PZzNNeEpUdmcvRmo2cEpxVit3UXZZT3ZzanMxM21nVWMxQlBzMUVUVwo=";

}  // namespace velta::platform::deployment
