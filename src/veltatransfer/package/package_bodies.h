#pragma once
// What a user does with a received package: inspect it, preview its files,
// or extract them into a folder. Each runs whole on the blocking pool.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "records/transfer_package.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/package/package_limits.h"

namespace velta::transfer {

struct TransferPreview {
    TransferPackageInfo info;
    std::vector<TransferPreviewFile> files;
};

// A payload file as the previews see it.
struct PayloadFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

Result<TransferPackageInfo> transfer_package_inspect(std::span<const std::uint8_t> package,
                                                     const std::vector<VltrIdentity>& identities,
                                                     const PackageLimits& limits = {});
// The automatic inspection: a legacy package is refused, GnuPG never starts.
Result<TransferPackageInfo> transfer_preview_legacy(std::span<const std::uint8_t> package,
                                                    const std::vector<VltrIdentity>& identities,
                                                    const PackageLimits& limits = {});
Result<TransferPreview> transfer_package_preview(std::span<const std::uint8_t> package,
                                                 const std::vector<VltrIdentity>& identities,
                                                 const PackageLimits& limits = {});
Result<TransferPackageInfo> transfer_package_extract(std::span<const std::uint8_t> package,
                                                     const std::string& destination,
                                                     const std::vector<VltrIdentity>& identities,
                                                     const PackageLimits& limits = {});

std::pair<std::string, bool> transfer_mime_for_name(std::string_view name);
// `with_content` false: the entry never carries content (the preview's total is spent).
TransferPreviewFile preview_entry_from_file(std::string name, std::vector<std::uint8_t> bytes,
                                            const PackageLimits& limits = {}, bool with_content = true);

}  // namespace velta::transfer
