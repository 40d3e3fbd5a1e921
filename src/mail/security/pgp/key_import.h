#pragma once
// Importing OpenPGP key material into the user's default GnuPG keyring and
// describing the imported key from a fresh listing. These runs pass their
// own arguments (no common prefix, no --homedir) and report localized texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/security/pgp/gpg_process.h"

namespace velta::mail {

struct KeyUserId {
    std::string uid;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> comment;

    bool operator==(const KeyUserId&) const = default;
};

struct KeySubkey {
    std::string fingerprint;
    std::string algorithm;
    std::optional<std::string> created;
    std::optional<std::string> expires;
    std::vector<std::string> capabilities;

    bool operator==(const KeySubkey&) const = default;
};

struct ImportedKey {
    std::string fingerprint;
    std::string algorithm;
    std::vector<std::string> capabilities;
    std::optional<std::string> created;
    std::optional<std::string> expires;
    std::string trust;
    std::vector<KeyUserId> user_ids;
    std::vector<KeySubkey> subkeys;
    bool has_secret = false;

    bool operator==(const ImportedKey&) const = default;
};

// Arguments placed before "--import": the Autocrypt path narrows the
// import to the sender's own user ID; the transfer import passes none.
Result<ImportedKey> gpg_import_keys(std::span<const std::uint8_t> key_material,
                                    const std::vector<std::string>& import_options = {},
                                    const GpgLimits& limits = {});
// --batch --no-tty --import-options import-minimal,import-clean
// --import-filter keep-uid=mbox = <address>
std::vector<std::string> autocrypt_import_options(std::string_view address);

Result<std::string> gpg_run_capture(const std::string& a, const std::string& b, const std::string& c,
                                    const GpgLimits& limits = {});

std::string gpg_algorithm_name(std::string_view field);
std::vector<std::string> gpg_capability_words(std::string_view field);
std::optional<std::string> gpg_colon_date(std::string_view field);

// The keys of a public colon listing; `secret_fingerprints` sets has_secret.
std::vector<ImportedKey> read_public_listing(std::string_view listing,
                                             const std::vector<std::string>& secret_fingerprints);
KeyUserId split_user_id(std::string_view uid);

// The localized texts of these runs, shared with the package decryption.
AppError gpg_process_failure(const GpgProcessError& e);
AppError gpg_write_failure(std::string_view detail);
AppError gpg_tool_failure(std::string_view stderr_text);

}  // namespace velta::mail
