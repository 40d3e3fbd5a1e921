#pragma once
// Version-1 transfer packages as the legacy writers made them: a ZIP made by
// Python's zipfile (manifest.json and the payload), signed and encrypted by
// alice to herself in the main throwaway GnuPG home, prefixed and masked.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_test {

// The manifest names `payload_name` with `sums_json` as its checksums.
std::vector<std::uint8_t> legacy_transfer_zip(const std::string& payload_name, const std::string& payload,
                                              const std::string& sums_json);
// Any ZIP given as Python statements over `z` (a zipfile.ZipFile being written).
std::vector<std::uint8_t> legacy_transfer_zip_of(const std::string& statements);
// Both digests the program checks, as the manifest's JSON object.
std::string legacy_transfer_sums(const std::string& payload);
std::vector<std::uint8_t> legacy_transfer_package(const std::vector<std::uint8_t>& zip);

}  // namespace corvane_test
