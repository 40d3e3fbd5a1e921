/*
 * Stores, lists and deletes identities, each a fingerprint with an email, a creation text and four
 * key blobs. The Db overloads borrow a connection for one call, while the Connection ones run on
 * the caller's, so they can take part in a transaction it has open. On the full listing, each blob
 * passes a length check before it fills its fixed-size array.
 */
#include "storage/db/vltr_identities.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace velta::storage {

namespace {

// N is deduced from the destination array: with N = 32, a 31-byte blob returns the error and
// leaves `out` untouched.
template <size_t N>
Result<> read_key(const Row& r, int i, std::string_view fingerprint, std::array<std::uint8_t, N>& out) {
    VELTA_ASSIGN_OR_RETURN(Bytes b, r.blob(i));
    if (b.size() != N) {
        // SQLite may return null here when memory runs out, hence the fallback name below.
        const char* name = sqlite3_column_name(r.raw(), i);
        return binding_error(fmt::format("identité {} corrompue : {} de {} octets au lieu de {}", fingerprint,
                                         name ? name : "clé", b.size(), N));
    }
    std::copy(b.begin(), b.end(), out.begin());
    return ok();
}

}  // namespace

Result<> db_save_vltr_identity(Db& db, const VltrIdentityRow& row) {
    return db.with_connection([&](Connection& c) { return db_save_vltr_identity(c, row); });
}

Result<> db_save_vltr_identity(Connection& c, const VltrIdentityRow& row) {
    // REPLACE drops a row that clashes on a unique key and inserts a new one, so every column is
    // bound again.
    VELTA_TRY(c.execute(
        "INSERT OR REPLACE INTO vltr_identities (fingerprint, email, created_at, x25519_secret, "
        "mlkem_seed, ed25519_seed, mldsa_seed) VALUES (?1,?2,?3,?4,?5,?6,?7)",
        {row.fingerprint, row.email, row.created_at, std::span<const std::uint8_t>(row.x25519_secret),
         std::span<const std::uint8_t>(row.mlkem_seed), std::span<const std::uint8_t>(row.ed25519_seed),
         std::span<const std::uint8_t>(row.mldsa_seed)}));
    return ok();
}

Result<std::vector<std::string>> db_list_vltr_fingerprints(Connection& c) {
    // Without ORDER BY the order is unspecified.
    return c.query_all("SELECT fingerprint FROM vltr_identities", {}, col0_text);
}

Result<std::vector<VltrIdentityRow>> db_list_vltr_identities(Db& db) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(
            "SELECT fingerprint, email, created_at, x25519_secret, mlkem_seed, ed25519_seed, mldsa_seed "
            "FROM vltr_identities ORDER BY created_at ASC",
            {}, [](const Row& r) -> Result<VltrIdentityRow> {
                VltrIdentityRow row;
                VELTA_ASSIGN_OR_RETURN(row.fingerprint, r.text(0));
                VELTA_ASSIGN_OR_RETURN(row.email, r.text(1));
                VELTA_ASSIGN_OR_RETURN(row.created_at, r.text(2));
                // The fingerprint must already be read, since errors quote it; indexes 3 to 6
                // follow the select list.
                VELTA_TRY(read_key(r, 3, row.fingerprint, row.x25519_secret));
                VELTA_TRY(read_key(r, 4, row.fingerprint, row.mlkem_seed));
                VELTA_TRY(read_key(r, 5, row.fingerprint, row.ed25519_seed));
                VELTA_TRY(read_key(r, 6, row.fingerprint, row.mldsa_seed));
                return row;
            });
    });
}

Result<> db_delete_vltr_identity(Db& db, std::string_view fingerprint) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // An unknown fingerprint matches no row, which SQL does not treat as an error.
        VELTA_TRY(c.execute("DELETE FROM vltr_identities WHERE fingerprint = ?1", {fingerprint}));
        return ok();
    });
}

}  // namespace velta::storage
