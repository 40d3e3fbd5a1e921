#pragma once
// Protection at rest for the current user: small secrets sealed with
// AES-256-GCM under a per-user wrapping key. The key lives in the credential
// store (the Secret Service); when no store answers, in a key file (0600 in
// a 0700 folder) so the same user can still undo the protection. Sealed
// content names the key that sealed it and opens with that one whichever
// answers later; each write seals under the store's key when it answers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"

namespace velta::platform {

inline constexpr std::string_view kProtectionKeyUser = "__zav_protection_key_v1__";

class UserProtection {
public:
    virtual ~UserProtection() = default;
    virtual Result<std::string> protect(std::string_view plain) = 0;
    // None when `sealed` is not protected content of this user (never
    // protected, damaged, or under another key).
    virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;
};

// Each key is read (or made) on first use, then kept for the process; the
// store is asked again at each use until it answers.
std::shared_ptr<UserProtection> make_user_protection(std::shared_ptr<CredentialStore> store,
                                                     std::filesystem::path fallback_key_file, RandomFill random);

}  // namespace velta::platform
