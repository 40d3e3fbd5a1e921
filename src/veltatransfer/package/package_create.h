#pragma once
// A new version-3 package for the given recipients, signed by the sender:
// the whole file in memory and its summary. Nothing is written here.

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "records/keys.h"
#include "records/transfer_package.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/package/package_limits.h"
#include "veltatransfer/package/package_v3.h"
#include "veltatransfer/pqc/random_source.h"

namespace velta::transfer {

struct CreatedPackage {
    std::vector<std::uint8_t> bytes;
    TransferPackageInfo info;
};

struct CreateOptions {
    const Clock* clock = nullptr;  // the system clock when none
    RandomSource* random = nullptr;
    PackageLimits limits;
};

Result<CreatedPackage> transfer_package_create(const std::vector<std::string>& file_paths,
                                               const std::vector<PublicBundle>& recipients,
                                               const VltrIdentity& sender, const CreateOptions& options = {});

// Compresses, encrypts and signs a container: `fields` holds the manifest
// (its `data` is ignored), `data` the payload. The package bytes.
Result<std::vector<std::uint8_t>> seal_v3_package(const PayloadV3& fields, std::vector<std::uint8_t> data,
                                                  const std::vector<PublicBundle>& recipients,
                                                  const VltrIdentity& sender, RandomSource& random);

// The last component of a path (invalid UTF-8 replaced); the whole text
// when it has none (a root, a path ending in "..").
std::string payload_file_name(std::string_view path);
std::vector<std::string> original_file_names(const std::vector<std::string>& paths);

}  // namespace velta::transfer
