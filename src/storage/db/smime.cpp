/*
 * Keeps S/MIME identities with their private keys in one table and correspondents' certificates in
 * another. Identities are listed with or without the key, and the key travels in SecretBytes on
 * the way in and out. Peer certificates are stored per address and fingerprint with their validity
 * period, which the lookup later uses to pick one for a given time.
 */
#include "storage/db/smime.h"

#include <algorithm>

#include "text/unicode_text.h"

namespace velta::storage {

Result<> db_save_smime_identity(Db& db, std::string_view fingerprint, const Bytes& cert,
                                const SecretBytes& key_pkcs8, std::int64_t added_at) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // A replaced row also takes the new added_at, so importing an identity again moves it to
        // the front of the lists.
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO smime_identities (fingerprint, cert, key_pkcs8, added_at) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            {fingerprint, cert, key_pkcs8.bytes(), added_at}));
        return ok();
    });
}

Result<std::vector<SmimeIdentity>> db_list_smime_identities(Db& db) {
    return db.with_connection([&](Connection& c) -> Result<std::vector<SmimeIdentity>> {
        std::vector<SmimeIdentity> out;  // keys wipe themselves when an error drops the list
        VELTA_TRY(c.for_each_row("SELECT cert, key_pkcs8 FROM smime_identities ORDER BY added_at DESC, fingerprint",
                                 {}, [&](const Row& r) -> Result<> {
                                     VELTA_ASSIGN_OR_RETURN(Bytes cert, r.blob(0));
                                     // A null or a value of another type is turned into the error
                                     // that blob() reports, which ends the listing.
                                     if (r.is_null(1) || sqlite3_column_type(r.raw(), 1) != SQLITE_BLOB)
                                         return r.blob(1).error();
                                     // The key is copied straight from SQLite's buffer into
                                     // SecretBytes, with no Bytes copy in between. The pointer is
                                     // valid only until the statement moves on, so the copy has to
                                     // happen within this row.
                                     const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(r.raw(), 1));
                                     SecretBytes key(p, static_cast<size_t>(sqlite3_column_bytes(r.raw(), 1)));
                                     out.push_back({std::move(cert), std::move(key)});
                                     return ok();
                                 }));
        return out;
    });
}

Result<std::vector<Bytes>> db_list_smime_identity_certs(Db& db) {
    return db.with_connection([&](Connection& c) {
        // Reads no key, and uses the same order as db_list_smime_identities.
        return c.query_all("SELECT cert FROM smime_identities ORDER BY added_at DESC, fingerprint", {},
                           [](const Row& r) { return r.blob(0); });
    });
}

Result<bool> db_delete_smime_identity(Db& db, std::string_view fingerprint) {
    return db.with_connection([&](Connection& c) -> Result<bool> {
        VELTA_ASSIGN_OR_RETURN(auto n, c.execute("DELETE FROM smime_identities WHERE fingerprint = ?1", {fingerprint}));
        // False when no identity had this fingerprint.
        return n != 0;
    });
}

Result<> db_insert_smime_peer_cert(Db& db, std::string_view email, std::string_view fingerprint, const Bytes& cert,
                                   std::int64_t not_before, std::int64_t not_after, std::int64_t seen_at) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // With 200 stored, a sighting at 150 leaves 200, so mails may be processed in any order.
        VELTA_TRY(c.execute("INSERT INTO smime_peer_certs (email, fingerprint, cert, not_before, not_after, seen_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (email, fingerprint) DO UPDATE SET "
                            "seen_at = MAX(seen_at, excluded.seen_at)",
                            {email, fingerprint, cert, not_before, not_after, seen_at}));
        return ok();
    });
}

Result<std::optional<Bytes>> db_smime_peer_cert_valid_at(Db& db, std::string_view address, std::int64_t at) {
    // Only the argument is normalised here; db_insert_smime_peer_cert stores the address as it is
    // passed.
    std::string key(mail::ascii_lower(mail::trim_unicode_space(address)));
    return db.with_connection([&](Connection& c) {
        // Both ends of the validity period count as valid. With one certificate valid from 100 to
        // 300 and another from 200 to 400, time 250 yields the second and time 150 the first.
        return c.query_opt("SELECT cert FROM smime_peer_certs WHERE email = ?1 AND not_before <= ?2 AND "
                           "not_after >= ?2 ORDER BY not_before DESC, seen_at DESC LIMIT 1",
                           {key, at}, [](const Row& r) { return r.blob(0); });
    });
}

}  // namespace velta::storage
