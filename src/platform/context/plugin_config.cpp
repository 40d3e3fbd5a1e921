/*
 * Writes the plugins' JSON entries by formatting the deployment constants into fixed templates.
 */
#include "platform/context/plugin_config.h"

#include <fmt/format.h>

#include "platform/context/deployment.h"

namespace velta::platform {

std::map<std::string, std::string> plugin_entries() {
    using namespace deployment;
    std::map<std::string, std::string> m;
    // Doubled braces are fmt's escape for literal ones. Values go in without JSON escaping, so a
    // setting must not contain a quote or backslash.
    m["zav"] = fmt::format(
        R"({{"android_update":"flexible","authentik":{{"client_id":"{}","issuer":"https://{}/application/o/zav/"}},)"
        R"("channel":"stable","endpoints":["https://{}/v1"],"project":"corvane","pubkey":"{}"}})",
        kSignInClientId, kIdentityProviderHost, kUpdateServerHost, kUpdatePublicKey);
    m["updater"] = fmt::format(R"({{"endpoints":[],"pubkey":"{}"}})", kUpdatePublicKey);
    return m;
}

}  // namespace velta::platform
