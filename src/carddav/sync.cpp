/*
 * Works in two phases: fetch_entries gathers the contacts of a source over the network without the
 * list's lock, then sync_source takes the lock and stores contacts and outcome in one blocking
 * job. A failed fetch goes through the second phase as well, so that its error is recorded.
 * sync_all_sources handles one source after another.
 */
#include "carddav/sync.h"

#include <algorithm>

#include "carddav/dav_url.h"
#include "carddav/multistatus.h"
#include "carddav/sources.h"
#include "carddav/vcard.h"
#include "storage/blocking_job.h"
#include "storage/db/contacts.h"

namespace velta::carddav {

namespace {

// Reads every book; the first failure ends the run with nothing kept.
Task<Result<std::vector<storage::Recipient>>> fetch_entries(const CardDavEnv& env, const Source& source) {
    auto store = env.credentials;
    // The job holds its own copies of the database handle, the store and the source. The password
    // is read anew for each run, so a changed one takes effect at the next.
    auto read_password = [db = env.db, store, source]() { return source_password(*db, store.get(), source); };
    auto reading = storage::run_blocking_job(env.blocking, std::move(read_password));
    Result<std::string> password = co_await std::move(reading);
    if (!password.ok()) co_return password.error();
    auto client = carddav_client(env.http, source.username, std::move(password).value(), env.limits);
    if (!client.ok()) co_return client.error();

    // Collects across all books. An early return drops it, and the contacts stored earlier then
    // stay as they are.
    std::vector<storage::Recipient> entries;
    for (const std::string& book : source.books) {
        // A stored book off the source's origin never gets the password.
        if (auto same = require_origin(source.url, book); !same.ok()) co_return same.error();
        auto request = dav_request(*client, "REPORT", book, "1", std::string(kReportBody));
        Result<DavAnswer> answer = co_await std::move(request);
        if (!answer.ok()) co_return answer.error();
        auto responses = parse_multistatus(answer->body);
        if (!responses.ok()) co_return responses.error();
        for (const DavResponse& r : *responses) {
            // A response without a card is passed over and does not fail the run.
            if (!r.address_data) continue;
            // A card with two e-mail addresses adds two entries, one without an address adds none.
            for (auto& e : parse_vcard(*r.address_data)) entries.emplace_back(std::move(e.first), std::move(e.second));
        }
    }
    co_return entries;
}

}  // namespace

// `source` is a reference held across suspensions, so it must outlive the task. The fetch comes
// before the lock because a slow server would otherwise block every other change to the list.
Task<void> sync_source(const CardDavEnv& env, Source& source) {
    auto fetching = fetch_entries(env, source);
    Result<std::vector<storage::Recipient>> entries = co_await std::move(fetching);

    auto lock = env.sources_lock->lock();
    AsyncMutex::Guard guard = co_await std::move(lock);
    const std::int64_t now = env.clock->unix_seconds();
    // Under the list's lock: the book is replaced only while the source is
    // still stored, and the outcome recorded against the list as it is now.
    auto job = [db = env.db, entries = std::move(entries), source, now]() mutable -> Result<Source> {
        std::vector<Source> list = read_carddav_sources(*db);
        // The source may have been removed during the fetch. Its book is then left alone and the
        // list is not written.
        auto stored = std::find_if(list.begin(), list.end(), [&](const Source& s) { return s.id == source.id; });
        // Starts as zero or the fetch error, and becomes the answer of the replacement when there
        // is one. A successful replacement sets last_count and clears last_error; a failure sets
        // last_error and keeps the old count; a source removed after a good fetch only gets a new
        // last_sync.
        Result<std::uint64_t> outcome = entries.ok() ? Result<std::uint64_t>(std::uint64_t{0})
                                                     : Result<std::uint64_t>(entries.error());
        if (entries.ok() && stored != list.end()) outcome = storage::db_replace_contact_book(*db, book_key(source.id), *entries);
        source.last_sync = now;
        if (outcome.ok() && stored != list.end()) {
            source.last_count = *outcome;
            source.last_error.reset();
        } else if (!outcome.ok()) {
            source.last_error = outcome.error().text();
        }
        if (stored != list.end()) {
            *stored = source;
            (void)write_carddav_sources(*db, list);  // a failed write leaves the stored outcome behind
        }
        // The job changed its own copy, which goes back to the caller this way.
        return source;
    };
    auto run = storage::run_blocking_job(env.blocking, std::move(job));
    Result<Source> updated = co_await std::move(run);
    // The job answers no error of its own, so a failure here comes from running it. It is noted in
    // the caller's `source` only, not in the stored list.
    if (updated.ok()) {
        source = std::move(updated).value();
    } else {
        source.last_sync = now;
        source.last_error = updated.error().text();
    }
}

Task<std::vector<Source>> sync_all_sources(const CardDavEnv& env) {
    auto loading = load_carddav_sources(env);
    std::vector<Source> sources = co_await std::move(loading);
    // A source that fails does not stop the next one, since sync_source returns nothing and
    // records the error. The references stay valid because the vector is not altered during the
    // loop.
    for (Source& s : sources) {
        auto one = sync_source(env, s);
        co_await std::move(one);
    }
    // Read again because sources may have been added or removed during the run.
    auto reloading = load_carddav_sources(env);
    co_return co_await std::move(reloading);
}

}  // namespace velta::carddav
