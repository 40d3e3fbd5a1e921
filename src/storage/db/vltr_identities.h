#pragma once
// The transfer feature's local identities: only their secret seeds, which
// never leave this encrypted table on disk.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/db.h"

namespace velta::storage {

struct VltrIdentityRow {
    std::string fingerprint;
    std::string email;
    std::string created_at;  // RFC 3339 text
    std::array<std::uint8_t, 32> x25519_secret{};
    std::array<std::uint8_t, 64> mlkem_seed{};
    std::array<std::uint8_t, 32> ed25519_seed{};
    std::array<std::uint8_t, 32> mldsa_seed{};

    bool operator==(const VltrIdentityRow&) const = default;
};

Result<> db_save_vltr_identity(Db& db, const VltrIdentityRow& row);
// The same inside the caller's hold of the connection.
Result<> db_save_vltr_identity(Connection& c, const VltrIdentityRow& row);
// The fingerprints stored, inside the caller's hold of the connection.
Result<std::vector<std::string>> db_list_vltr_fingerprints(Connection& c);
// Oldest first. A stored key of the wrong length is a corrupt identity and
// fails the listing; it is never padded or cut.
Result<std::vector<VltrIdentityRow>> db_list_vltr_identities(Db& db);
Result<> db_delete_vltr_identity(Db& db, std::string_view fingerprint);

}  // namespace velta::storage
