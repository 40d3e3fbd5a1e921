/*
 * Keeps the list of sources as a single setting, so changing one source means reading, editing and
 * writing the whole list. change_carddav_sources and remove_carddav_source hold sources_lock
 * across that sequence, so that two changes cannot overwrite each other. Database and credential
 * work runs in jobs on the blocking pool, which hold their own copies of the handles they need.
 */
#include "carddav/sources.h"

#include "accounts/account_passwords.h"
#include "json/convert.h"
#include "storage/blocking_job.h"
#include "storage/db/contacts.h"
#include "storage/db/settings.h"
#include "core/credential_store.h"

namespace velta::carddav {

// This name and book_key depend on the id alone, so a source given another id would lose touch
// with its stored password and contacts.
std::string credential_user(std::string_view source_id) { return "carddav-" + std::string(source_id); }
std::string book_key(std::string_view source_id) { return "carddav:" + std::string(source_id); }

Result<Source> deserialize_source(std::string_view json) { return json::from_text<Source>(json); }

// A failed read, an unset setting and JSON that does not convert all give an empty list, so
// callers cannot tell them apart.
std::vector<Source> read_carddav_sources(storage::Db& db) {
    auto stored = storage::db_get_setting(db, kSourcesSetting);
    if (!stored.ok() || !stored->has_value()) return {};
    auto list = json::from_text<std::vector<Source>>(**stored);
    if (!list.ok()) return {};
    return std::move(list).value();
}

Result<> write_carddav_sources(storage::Db& db, const std::vector<Source>& sources) {
    std::string text;
    // Serialising can throw; the exception becomes an error here so that callers deal with a
    // Result only. Nothing has been stored at that point.
    try {
        text = json::to_text(sources);
    } catch (const std::exception& e) {
        return AppError::message(e.what());
    }
    VELTA_TRY(storage::db_set_setting(db, kSourcesSetting, text));
    return ok();
}

// Without a credential store this fails for both kinds of source. `db` is used only for a source
// tied to an account.
Result<std::string> source_password(storage::Db& db, CredentialStore* store, const Source& source) {
    if (!store) return no_credential_store();
    if (source.account_id) return accounts::read_saved_account_password(db, *store, *source.account_id);
    return read_password_entry(*store, credential_user(source.id));
}

// `change` runs on the blocking pool, not on the caller's thread, so whatever it captures must
// stay valid until the task is done. The guard lives until the job has finished.
Task<Result<>> change_carddav_sources(const CardDavEnv& env, std::function<bool(std::vector<Source>&)> change) {
    auto lock = env.sources_lock->lock();
    AsyncMutex::Guard guard = co_await std::move(lock);
    auto job = [db = env.db, change = std::move(change)]() -> Result<> {
        // Read only once the lock is held, so the list includes what the previous holder wrote.
        std::vector<Source> list = read_carddav_sources(*db);
        if (!change(list)) return ok();
        return write_carddav_sources(*db, list);
    };
    auto run = storage::run_blocking_job(env.blocking, std::move(job));
    co_return co_await std::move(run);
}

// Takes no lock, since it reads once and writes nothing. A failed job gives an empty list.
Task<std::vector<Source>> load_carddav_sources(const CardDavEnv& env) {
    auto job = [db = env.db]() -> Result<std::vector<Source>> { return read_carddav_sources(*db); };
    auto run = storage::run_blocking_job(env.blocking, std::move(job));
    auto list = co_await std::move(run);
    co_return list.ok() ? std::move(list).value() : std::vector<Source>{};
}

Task<Result<>> remove_carddav_source(const CardDavEnv& env, std::string id) {
    {
        auto lock = env.sources_lock->lock();
        AsyncMutex::Guard guard = co_await std::move(lock);
        auto job = [db = env.db, store = env.credentials, id]() -> Result<> {
            std::vector<Source> list = read_carddav_sources(*db);
            for (const auto& s : list) {
                if (s.id != id) continue;
                // The account's own password is never touched.
                if (!s.account_id && store) (void)remove_secrets(*store, {credential_user(id)});
                break;
            }
            // Removes every entry with this id, while the loop above stops at the first. For an
            // unknown id the list is written back unchanged.
            std::erase_if(list, [&id](const Source& s) { return s.id == id; });
            return write_carddav_sources(*db, list);
        };
        auto run = storage::run_blocking_job(env.blocking, std::move(job));
        Result<> written = co_await std::move(run);
        // A failed write returns before the book is emptied, so a source still listed keeps its
        // contacts.
        if (!written.ok()) co_return written.error();
        // The book is emptied under the lock too, so a synchronisation of
        // this source that finishes meanwhile cannot bring its contacts back.
        auto empty = [db = env.db, key = book_key(id)]() -> Result<std::uint64_t> {
            return storage::db_replace_contact_book(*db, key, {});
        };
        auto emptied = storage::run_blocking_job(env.blocking, std::move(empty));
        Result<std::uint64_t> cleared = co_await std::move(emptied);
        if (!cleared.ok()) co_return cleared.error();
    }
    co_return ok();
}

}  // namespace velta::carddav
