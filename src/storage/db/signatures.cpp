/*
 * Stores and reads mail signatures per account and keeps the default flag consistent. The two
 * writers that can set the flag first look up which account owns the id, then clear the account's
 * flags, then set the new one. These steps depend on each other, so they run in one transaction,
 * opened here or by the caller of the Connection overload.
 */
#include "storage/db/signatures.h"

#include <fmt/format.h>

#include "core/ui_language.h"

namespace velta::storage {

namespace {

// signature_from_row reads these columns by position, so the order here and the indexes there must
// change together.
constexpr std::string_view kColumns = "id, account_id, name, body, is_default, created_at";

Result<Signature> signature_from_row(const Row& r) {
    Signature s;
    VELTA_ASSIGN_OR_RETURN(s.id, r.text(0));
    VELTA_ASSIGN_OR_RETURN(s.account_id, r.text(1));
    VELTA_ASSIGN_OR_RETURN(s.name, r.text(2));
    VELTA_ASSIGN_OR_RETURN(s.body, r.text(3));
    VELTA_ASSIGN_OR_RETURN(s.is_default, r.boolean(4));
    VELTA_ASSIGN_OR_RETURN(s.created_at, r.int64(5));
    return s;
}

// Used for an unknown id and for one owned by another account alike, so the caller gets the same
// error in both cases.
AppError signature_not_found(std::string_view id) {
    return AppError::not_found(fmt::format("{}{}", localized("signature ", "signature ", "Signatur "), id));
}

// The account the signature is stored under, if it is stored.
Result<std::optional<std::string>> owner_of(Connection& c, std::string_view id) {
    return c.query_opt("SELECT account_id FROM signatures WHERE id = ?1", {id}, col0_text);
}

}  // namespace

Result<std::vector<Signature>> db_list_signatures(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(fmt::format("SELECT {} FROM signatures WHERE account_id = ?1 ORDER BY "
                                       "is_default DESC, created_at ASC",
                                       kColumns),
                           {account_id}, signature_from_row);
    });
}

// Empty when the account has no signature marked as default; no other signature is chosen in its
// place.
Result<std::optional<Signature>> db_default_signature(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt(
            fmt::format("SELECT {} FROM signatures WHERE account_id = ?1 AND is_default = 1 LIMIT 1", kColumns),
            {account_id}, signature_from_row);
    });
}

Result<> db_save_signature(Db& db, const Signature& s) {
    return db.with_connection([&](Connection& c) { return with_transaction(c, [&] { return db_save_signature(c, s); }); });
}

Result<> db_save_signature(Connection& c, const Signature& s) {
    // Saving another account's signature would clear this account's
    // default and rewrite a row it does not own.
    VELTA_ASSIGN_OR_RETURN(auto owner, owner_of(c, s.id));
    // No owner means the id is new, and the save goes on to insert it.
    if (owner && *owner != s.account_id) return signature_not_found(s.id);
    // Clearing comes before the write: with A as default, saving B as default first sets A to 0,
    // then stores B with 1. Saving A itself with is_default false skips this step and leaves the
    // account without a default.
    if (s.is_default)
        VELTA_TRY(c.execute("UPDATE signatures SET is_default = 0 WHERE account_id = ?1", {s.account_id}));
    // On an existing id, account_id and created_at keep their stored values, so an edit does not
    // move the signature in the list's order by age.
    VELTA_TRY(c.execute(
        "INSERT INTO signatures (id, account_id, name, body, is_default, created_at) "
        "VALUES (?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
        "body = excluded.body, is_default = excluded.is_default",
        {s.id, s.account_id, s.name, s.body, s.is_default, s.created_at}));
    return ok();
}

Result<> db_set_default_signature(Db& db, std::string_view account_id, std::string_view signature_id) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(auto owner, owner_of(c, signature_id));
            // Checked before the clearing below, so that a wrong id cannot cost the account its
            // current default.
            if (!owner || *owner != account_id) return signature_not_found(signature_id);
            VELTA_TRY(c.execute("UPDATE signatures SET is_default = 0 WHERE account_id = ?1", {account_id}));
            VELTA_TRY(c.execute("UPDATE signatures SET is_default = 1 WHERE id = ?1 AND account_id = ?2",
                                {signature_id, account_id}));
            return ok();
        });
    });
}

// Deleting an unknown id succeeds too. Deleting the default promotes no other signature.
Result<> db_delete_signature(Db& db, std::string_view id) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("DELETE FROM signatures WHERE id = ?1", {id}));
        return ok();
    });
}

}  // namespace velta::storage
