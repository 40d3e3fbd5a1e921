#pragma once
// The credential store on Linux: the desktop's Secret Service (GNOME Keyring,
// KWallet) over D-Bus through libsecret. Each entry is one item with the
// attributes "service" and "username" in the default collection. There is no
// file fallback: without a Secret Service every operation fails with the
// keyring kind.

#include <glib.h>

#include "core/credential_store.h"

namespace velta::platform {

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view service,
                                           std::string_view user) override;
    Result<> set(std::string_view service, std::string_view user,
                 std::string_view secret) override;
    Result<> remove(std::string_view service, std::string_view user) override;
    // Attributes only: no secret is loaded and nothing is unlocked.
    Result<std::vector<std::string>> users(std::string_view service) override;
};

// Unreachable, locked or refused stores give "Couldn't access platform secure
// storage: ", anything else "Platform secure storage failure: ".
AppError keyring_error_from(const GError* error);

}  // namespace velta::platform
