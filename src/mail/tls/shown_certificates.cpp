#include "mail/tls/shown_certificates.h"

namespace velta::tls {

void ShownCertificates::record(const std::vector<ShownServer>& tested,
                               const std::vector<std::pair<ShownServer, std::string>>& shown) {
    std::lock_guard lock(mu_);
    if (shown.empty()) {
        for (const auto& server : tested) shown_.erase(server);
        return;
    }
    // A server of a test that showed any certificate is held to what the
    // person saw of it, in this panel or the one before: an accept trusts the
    // panel, not whatever answers next.
    for (const auto& server : tested) shown_.try_emplace(server);
    for (const auto& [server, key] : shown) shown_[server] = key;
}

std::optional<std::string> ShownCertificates::trusted_for(const ShownServer& server) const {
    std::lock_guard lock(mu_);
    auto it = shown_.find(server);
    if (it == shown_.end()) return std::nullopt;
    return it->second;
}

}  // namespace velta::tls
