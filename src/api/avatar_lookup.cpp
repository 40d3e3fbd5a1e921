/*
 * Finds pictures for a batch of addresses and returns them as data URIs. lookup_avatars first
 * reads the cached rows in one job and answers from the fresh ones; the remaining addresses go
 * into a shared Batch that a few lookup_worker coroutines empty through fetch_avatar. Database
 * work runs on the blocking pool, and both cached and fetched pictures pass through svg_raster_job
 * before they are shown. What a fetch learns, a picture or its absence, is written back for later
 * calls.
 */
#include "api/avatar_lookup.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "api/avatar.h"
#include "core/base64.h"
#include "core/task_handle.h"
#include "text/unicode_text.h"
#include "storage/db/image_cache.h"
#include "storage/db/jobs.h"
#include "storage/db/settings.h"

namespace velta::api {

namespace {

using Picture = std::pair<std::string, std::vector<std::uint8_t>>;

std::string data_uri(const Picture& p) { return "data:" + p.first + ";base64," + base64_encode(p.second); }

// The period depends on what the row says: at an age of 300000 seconds a row with a picture is
// still fresh (limit 604800), while a "no picture" row is stale (limit 259200). An age equal to
// the period is already stale.
bool fresh(const storage::CachedAvatar& row, std::int64_t now) {
    const std::int64_t period = row.bytes ? kAvatarFreshSeconds : kNoAvatarFreshSeconds;
    return now - row.fetched_at < period;
}

// The cached rows of the call's addresses, in one visit to the pool; a
// database error counts as no row.
Task<std::vector<std::optional<storage::CachedAvatar>>> cached_rows(const AvatarLookup& l,
                                                                     std::vector<std::string> addresses) {
    auto job = [db = l.db, addresses = std::move(addresses)] {
        std::vector<std::optional<storage::CachedAvatar>> rows;
        rows.reserve(addresses.size());
        for (const auto& a : addresses) {
            // A failed read still adds an empty entry, because lookup_avatars pairs rows[i] with
            // addresses[i]; skipping one would shift all later rows.
            auto row = storage::db_get_avatar(*db, a);
            rows.push_back(row.ok() ? std::move(*row) : std::nullopt);
        }
        return rows;
    };
    auto reading = run_blocking(l.pool, std::move(job));
    co_return co_await std::move(reading);
}

// A read error counts as no stored URL, so fetch_avatar simply goes on to the avatar service.
Task<std::optional<std::string>> profile_picture_url(const AvatarLookup& l, std::string address) {
    auto job = [db = l.db, key = std::string(kAvatarUrlSettingPrefix) + address]() -> std::optional<std::string> {
        auto v = storage::db_get_setting(*db, key);
        return v.ok() ? *v : std::nullopt;
    };
    auto reading = run_blocking(l.pool, std::move(job));
    co_return co_await std::move(reading);
}

// An empty entry records "no picture known". The result of the write is dropped: a row that could
// not be saved only means that a later call fetches again.
Task<void> store_row(const AvatarLookup& l, std::string address, storage::AvatarEntry entry) {
    auto job = [db = l.db, address = std::move(address), entry = std::move(entry), now = l.now] {
        (void)storage::db_put_avatar(*db, address, entry, now);
    };
    auto writing = run_blocking(l.pool, std::move(job));
    co_await std::move(writing);
}

// One address whose row is missing or stale.
Task<std::optional<std::string>> fetch_avatar(const AvatarLookup& l, std::string address) {
    std::vector<std::string> candidates;
    auto reading = profile_picture_url(l, address);
    // The stored profile picture goes in first, so it wins over the service's picture when both
    // exist.
    if (auto stored = co_await std::move(reading)) candidates.push_back(std::move(*stored));
    candidates.push_back(avatar_url(address, l.origin));
    for (auto& url : candidates) {
        auto sent = net::fetch(l.fetcher, std::move(url));
        net::FetchOutcome outcome = co_await std::move(sent);
        if (auto* e = std::get_if<net::FetchError>(&outcome)) {
            // Only a 404 lets the next candidate have its turn. Any other fetch error ends the
            // lookup here, even if the avatar service has not been asked yet, and leaves the
            // cached row as it was.
            if (e->kind == net::FetchError::Kind::HttpStatus && e->number == 404) continue;
            co_return std::nullopt;  // not remembered: the next call tries again
        }
        auto& got = std::get<net::Fetched>(outcome);
        // An answer that is not an image, or is empty, counts as "no picture" from this candidate,
        // just like a picture that cannot be rendered below.
        if (!got.content_type || got.content_type->rfind("image/", 0) != 0 || got.bytes.empty()) continue;
        std::vector<std::uint8_t> bytes(got.bytes.begin(), got.bytes.end());
        auto job = storage::svg_raster_job(l.pool, l.renders, std::move(*got.content_type), std::move(bytes));
        storage::RenderedImage picture = co_await std::move(job);
        if (!picture) continue;
        // The URI must be built before the bytes are moved into the cache entry.
        std::string uri = data_uri(*picture);
        auto storing = store_row(l, address, storage::CachedImage{picture->first, std::move(picture->second)});
        co_await std::move(storing);
        co_return uri;
    }
    // Reached only when no candidate gave a usable picture and none failed otherwise, so the
    // absence may be remembered.
    auto storing = store_row(l, std::move(address), std::nullopt);
    co_await std::move(storing);
    co_return std::nullopt;
}

// Shared by the workers of one call. The addresses are filled before the first worker starts and
// only read afterwards; mu guards found.
struct Batch {
    std::vector<std::string> addresses;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::map<std::string, std::string> found;
};

Task<void> lookup_worker(const AvatarLookup& l, std::shared_ptr<Batch> batch) {
    // The atomic increment hands each index to one worker. With 3 addresses, a worker that draws 3
    // or more stops.
    for (std::size_t i; (i = batch->next++) < batch->addresses.size();) {
        const std::string& address = batch->addresses[i];
        auto one = fetch_avatar(l, address);
        std::optional<std::string> uri = co_await std::move(one);
        if (!uri) continue;
        // Taken only after the fetch has been awaited, so the lock is never held while the
        // coroutine is suspended.
        std::lock_guard lock(batch->mu);
        batch->found.emplace(address, std::move(*uri));
    }
}

}  // namespace

std::vector<std::string> avatar_addresses(const std::vector<std::string>& emails) {
    std::vector<std::string> out;
    out.reserve(emails.size());
    for (const auto& e : emails) {
        std::string a = mail::unicode_lower(mail::trim_unicode_space(e));
        if (a.find('@') != std::string::npos) out.push_back(std::move(a));
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Task<std::map<std::string, std::string>> lookup_avatars(const AvatarLookup& l, std::vector<std::string> addresses) {
    auto batch = std::make_shared<Batch>();
    auto reading = cached_rows(l, addresses);
    auto rows = co_await std::move(reading);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        auto& row = rows[i];
        // A missing, unreadable or stale row sends the address to the network. Its string is moved
        // away, so addresses[i] must not be used after this.
        if (!row || !fresh(*row, l.now)) {
            batch->addresses.push_back(std::move(addresses[i]));
            continue;
        }
        if (!row->bytes) continue;  // known to have no picture
        auto job = storage::svg_raster_job(l.pool, l.renders, row->mime.value_or(""), std::move(*row->bytes));
        storage::RenderedImage picture = co_await std::move(job);
        if (picture) batch->found.emplace(std::move(addresses[i]), data_uri(*picture));
    }
    if (batch->addresses.empty()) co_return std::move(batch->found);

    // At most six lookups at once; a new one starts as one ends.
    auto ex = co_await asio::this_coro::executor;
    const std::size_t workers = std::min(kAvatarLookupsAtOnce, batch->addresses.size());
    using Ended = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    // There is room for one signal per worker, so try_send finds space even if a worker ends
    // before the loop below starts to receive.
    auto ended = std::make_shared<Ended>(ex, workers);
    for (std::size_t w = 0; w < workers; ++w)
        spawn_detached_on(strand_of(ex), lookup_worker(l, batch),
                          [ended] { ended->try_send(boost::system::error_code{}); });
    // All workers must have ended before this returns, since they hold a reference to l.
    for (std::size_t w = 0; w < workers; ++w) {
        auto one = ended->async_receive(asio::use_awaitable);
        co_await std::move(one);
    }
    std::lock_guard lock(batch->mu);
    co_return std::move(batch->found);
}

}  // namespace velta::api
