/*
 * Turns the user's form into a stored CardDAV source. Address, password and username are checked
 * first, then the server is asked for its books, and only then is anything written. The secret
 * goes in before the source list, and a failed list save takes it out again. Credential work runs
 * as jobs on the blocking pool, each holding its own copies of what it needs.
 */
#include "carddav/add_source.h"

#include "accounts/account_passwords.h"

#include "carddav/carddav_texts.h"
#include "carddav/dav_url.h"
#include "carddav/sources.h"
#include "carddav/sync.h"
#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "storage/blocking_job.h"

namespace velta::carddav {

// Takes the first 12 digits of the UUID and skips hyphens: `3f2a9c41-7b6e-4...` gives
// `3f2a9c417b6e`. The fixed version digit of a v4 UUID is the 13th, so all 48 bits kept are
// random.
Result<std::string> new_source_id() {
    VELTA_ASSIGN_OR_RETURN(std::string uuid, new_uuid_v4());
    std::string id;
    for (char c : uuid)
        if (c != '-' && id.size() < 12) id.push_back(c);
    return id;
}

// One book named Friends gives `Friends (host)`; several books, or a single one without a name,
// give the host.
std::string source_label(const std::vector<DiscoveredBook>& books, std::string_view server) {
    const std::string host = url_host(server);
    if (books.size() == 1 && books.front().name) return *books.front().name + " (" + host + ")";
    return host;
}

Task<Result<Source>> add_carddav_source(const CardDavEnv& env, NewSource input) {
    auto server = normalize_server_url(input.url);
    if (!server.ok()) co_return server.error();

    std::string password;
    // The account wins over a typed password, which is then ignored.
    if (input.account_id) {
        auto store = env.credentials;
        auto read = [db = env.db, store, account = *input.account_id]() -> Result<std::string> {
            if (!store) return no_credential_store();
            return accounts::read_saved_account_password(*db, *store, account);
        };
        auto reading = storage::run_blocking_job(env.blocking, std::move(read));
        Result<std::string> stored = co_await std::move(reading);
        if (!stored.ok()) co_return stored.error();
        password = std::move(stored).value();
    } else if (input.password && !input.password->empty()) {
        password = *input.password;
    } else {
        co_return password_missing();
    }
    // The trimmed name is used for discovery and stored in the source, so both log in alike. The
    // password is left as typed.
    const std::string username(trim_unicode_whitespace(input.username));
    if (username.empty()) co_return username_missing();

    auto client = carddav_client(env.http, username, password, env.limits);
    if (!client.ok()) co_return client.error();
    auto discovering = discover_address_books(*client, *server);
    Result<std::vector<DiscoveredBook>> books = co_await std::move(discovering);
    if (!books.ok()) co_return books.error();

    auto id = new_source_id();
    if (!id.ok()) co_return id.error();
    Source source;
    source.id = std::move(id).value();
    source.label = source_label(*books, *server);
    source.url = *server;
    source.username = username;
    source.account_id = input.account_id;
    for (const auto& b : *books) source.books.push_back(b.url);

    // A source tied to an account keeps only the account's id; no second copy of its password is
    // written.
    if (!source.account_id) {
        auto store = env.credentials;
        auto write = [store, user = credential_user(source.id), password]() -> Result<> {
            if (!store) return no_credential_store();
            return write_secret(*store, user, password);
        };
        auto writing = storage::run_blocking_job(env.blocking, std::move(write));
        Result<> written = co_await std::move(writing);
        if (!written.ok()) co_return written.error();
    }

    // The lambda owns a copy because `source` is still needed below, for the cleanup or the first
    // synchronisation.
    auto appending = change_carddav_sources(env, [source](std::vector<Source>& list) {
        list.push_back(source);
        return true;
    });
    Result<> saved = co_await std::move(appending);
    if (!saved.ok()) {
        if (!source.account_id) {
            // No source refers to the credential: it goes with the failed save.
            auto store = env.credentials;
            // Having no store counts as success, and the job's result is dropped either way: the
            // caller gets the error of the save.
            auto remove = [store, user = credential_user(source.id)]() -> Result<> {
                return store ? remove_secrets(*store, {user}) : ok();
            };
            auto removing = storage::run_blocking_job(env.blocking, std::move(remove));
            (void)co_await std::move(removing);
        }
        co_return saved.error();
    }

    // The source is already saved, and no result of the synchronisation is checked here, so its
    // failure does not undo the addition.
    auto first_sync = sync_source(env, source);
    co_await std::move(first_sync);
    co_return source;
}

}  // namespace velta::carddav
