#pragma once
// Opening a package with the local identities: the preamble check, the
// version-2 and version-3 openers and the legacy GnuPG route. Each settles
// integrity and recipient (fatal) and records signature and checksums.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "records/transfer_header_v2.h"
#include "records/transfer_package.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/package/package_limits.h"
#include "veltatransfer/package/package_v3.h"

namespace velta::transfer {

inline constexpr std::string_view kHybridAlgorithm = "hybrid-pqc (X25519+ML-KEM-768 / Ed25519+ML-DSA-65)";
inline constexpr std::string_view kLegacyAlgorithm = "gpg (legacy)";

// The preamble's version, unjudged.
Result<std::uint32_t> transfer_check_magic(std::span<const std::uint8_t> package);

struct OpenedV3 {
    PayloadV3 payload;
    TransferPackageInfo info;
};
struct OpenedV2 {
    std::vector<std::uint8_t> zip;
    PackageManifest manifest;
    TransferPackageInfo info;
};
struct OpenedLegacy {
    std::vector<std::uint8_t> zip;
    std::optional<PackageSigner> signer;
};
struct LegacyContent {
    PackageManifest manifest;
    std::vector<std::uint8_t> payload;
};

// `check_payload` false leaves `verified` to the caller (extraction checks
// while it writes).
Result<OpenedV3> transfer_open_v3(std::span<const std::uint8_t> package, const std::vector<VltrIdentity>& identities,
                                  const PackageLimits& limits = {}, bool check_payload = true);
Result<OpenedV2> transfer_open_v2(std::span<const std::uint8_t> package, const std::vector<VltrIdentity>& identities);
Result<OpenedLegacy> transfer_open_legacy_gpg(std::span<const std::uint8_t> package);
Result<LegacyContent> read_legacy_zip(std::span<const std::uint8_t> zip);
TransferPackageInfo legacy_package_info(const PackageManifest& manifest, std::span<const std::uint8_t> payload,
                                        std::optional<PackageSigner> signer);

// Trimmed strict standard base64, "base64 invalide: {}" in every language.
Result<std::vector<std::uint8_t>> decode_package_base64(std::string_view text);

// The mask of version-1 bodies, applied or removed in place.
void legacy_mask(std::span<std::uint8_t> body);

}  // namespace velta::transfer
