#pragma once
// Decryption of a legacy (version 1) transfer package body with gpg, and
// the package's signature as gpg's status channel reports it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/security/pgp/gpg_process.h"

namespace velta::mail {

struct PackageSigner {
    std::string signer_fingerprint;
    std::optional<std::string> signer_uid;
    bool valid = false;
    std::string trust = "unknown";  // unknown, undefined, never, marginal, full, ultimate

    bool operator==(const PackageSigner&) const = default;
};

struct DecryptedPackage {
    std::vector<std::uint8_t> data;
    std::optional<PackageSigner> signature;
};

Result<DecryptedPackage> gpg_decrypt_package(std::span<const std::uint8_t> body, const GpgLimits& limits = {});
// The signature from the status channel's text alone; none without VALIDSIG.
std::optional<PackageSigner> package_signer_from_status(std::string_view status);

}  // namespace velta::mail
