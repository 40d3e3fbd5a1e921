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
#include "records/transfer_package.h"

namespace velta::mail {

struct DecryptedPackage {
    std::vector<std::uint8_t> data;
    std::optional<PackageSigner> signature;  // trust: unknown, undefined, never, marginal, full, ultimate
};

Result<DecryptedPackage> gpg_decrypt_package(std::span<const std::uint8_t> body, const GpgLimits& limits = {});
// The signature from the status channel's text alone; none without VALIDSIG.
std::optional<PackageSigner> package_signer_from_status(std::string_view status);

}  // namespace velta::mail
