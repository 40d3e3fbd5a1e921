/*
 * Runs one POP3 session: list the unique ids, download and import the unknown ones, delete what
 * the account's options allow, then quit and forget ids that are gone. Downloading and storing
 * overlap, one batch being stored while the next arrives. The known map links the phases, since
 * imports add to it and deletion reads from it. A failure returns before QUIT, and POP3 servers
 * carry out deletions only on QUIT, so an aborted run removes nothing.
 */
#include "mail/pop3_sync/pop3_sync_inbox.h"

#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/race.h"

namespace velta::pop3 {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::pop3_sync";

// Ages are in seconds: with 7 days, a message goes once 604800 seconds have passed since its
// download. With 0 days it goes in the same run that fetched it.
bool should_delete(const Pop3Options& options, std::int64_t now, std::int64_t fetched_at) {
    if (!options.leave_on_server) return true;
    if (!options.delete_after_days) return false;
    return now - fetched_at >= static_cast<std::int64_t>(*options.delete_after_days) * 86400;
}

// A batch is stored in one commit; it stays small so that memory is bound
// by a few messages, not by the run.
constexpr std::size_t kBatchMessages = 16;
// Tested before each read, so the last message may pass the mark: after 500 KiB, a message of 3
// MiB still joins the batch.
constexpr std::size_t kBatchBytes = 512u << 10;

// The messages are valid even when ended holds a failure; the caller stores them before it reports
// the error.
struct Pop3Batch {
    std::vector<Pop3Fetched> messages;
    Result<> ended = Unit{};                 // the failure that cut it short
    std::optional<std::string> failed_uid;  // whose RETR failed
};

// The answers from fresh[next] on, the RETR of fresh[next] already sent;
// each next RETR goes out before the batch takes the message in hand.
Task<Pop3Batch> download_batch(Pop3Session& session, const std::vector<const UidlEntry*>& fresh, std::size_t& next) {
    Pop3Batch batch;
    std::size_t bytes = 0;
    while (next < fresh.size() && batch.messages.size() < kBatchMessages && bytes < kBatchBytes) {
        const UidlEntry* e = fresh[next];
        auto raw = co_await session.read_retr();
        if (!raw) {
            batch.ended = std::move(raw).error();
            // next still points at this message, and its id is noted so that the failure is
            // counted against it.
            batch.failed_uid = e->uid;
            co_return batch;
        }
        ++next;
        bytes += raw->size();
        batch.messages.push_back({e->uid, std::move(*raw)});
        if (next < fresh.size()) {
            if (auto sent = co_await session.send_retr(fresh[next]->number); !sent) {
                // Here the sending failed, not a message, so failed_uid stays empty and no failure
                // is counted.
                batch.ended = std::move(sent).error();
                co_return batch;
            }
        }
    }
    // If messages remain, one RETR is still unanswered at this point. The next call must start by
    // reading that answer, and no other command may be sent in between.
    co_return batch;
}

Task<Pop3BatchOutcome> store_batch(Pop3Store& store, const std::vector<Pop3Fetched>& batch, std::int64_t now,
                                   std::optional<BlockingExecutor> pool) {
    if (batch.empty()) co_return Pop3BatchOutcome{};
    // The lambda refers to the caller's batch, which must not change until this await is done.
    auto importing = run_blocking(pool, [&] { return store.import_all(batch, now); });
    co_return co_await std::move(importing);
}

}  // namespace

Task<Result<Pop3SyncStats>> pop3_sync_inbox(const tls::ConnectionContext& ctx, Pop3Store& store,
                                            const Account& account, const LoginSecret& secret,
                                            Pop3SyncSettings settings) {
    auto connected = co_await Pop3Session::connect(ctx, pop3_server_for(account), secret, settings.limits);
    if (!connected) co_return std::move(connected).error();
    Pop3Session session = std::move(*connected);

    auto listed = co_await session.uidl();
    if (!listed) co_return std::move(listed).error();
    const std::vector<UidlEntry>& listing = *listed;

    auto knowing = run_blocking(settings.blocking, [&store] { return store.known(); });
    auto loaded = co_await std::move(knowing);
    if (!loaded) co_return std::move(loaded).error();
    storage::Pop3UidlMap known = std::move(*loaded);
    const std::int64_t now = ctx.clock->unix_seconds();

    // A unique id listed twice names one message for us: only its first
    // entry counts, for the download and for the deletion alike.
    std::unordered_map<std::string_view, std::size_t> first_entry;
    // The keys are views into listing, which therefore has to outlive this map unchanged.
    for (std::size_t i = 0; i < listing.size(); ++i) first_entry.try_emplace(listing[i].uid, i);
    auto is_first = [&](std::size_t i) { return first_entry.at(listing[i].uid) == i; };

    std::vector<const UidlEntry*> fresh;
    // Walks the listing backwards, so the entries listed last are fetched first. When the run
    // limit cuts the list, the ones listed earlier wait for a later run.
    for (std::size_t i = listing.size(); i-- > 0;) {
        const UidlEntry& e = listing[i];
        if (!is_first(i) || known.contains(e.uid)) continue;
        if (settings.failures->passed_over(account.id, e.uid)) {
            log::warn(kLog, "message POP3 {} ignoré après {} échecs ({})", e.uid, Pop3FailureCounts::kPassOverAfter,
                      account.id);
            continue;
        }
        fresh.push_back(&e);
    }

    Pop3SyncStats stats;
    // Must be read before the resize, which hides that anything was left over. Passed-over
    // messages are not counted.
    stats.more = fresh.size() > kPop3RunLimit;
    if (fresh.size() > kPop3RunLimit) fresh.resize(kPop3RunLimit);

    // Messages come down while the batch before them is being stored; the
    // next RETR always goes out as soon as a message has arrived.
    std::size_t next = 0;
    if (!fresh.empty())
        if (auto sent = co_await session.send_retr(fresh.front()->number); !sent) co_return std::move(sent).error();
    Pop3Batch current = co_await download_batch(session, fresh, next);
    for (;;) {
        // Fixed before the next download advances next, as the end of the loop needs the value
        // from this point.
        const bool fetch_more = current.ended.ok() && next < fresh.size();
        Pop3BatchOutcome outcome;
        Pop3Batch following;
        if (fetch_more) {
            // The two halves share no state: one uses the store and the current batch, the other
            // the session and next.
            auto side_by_side = both(store_batch(store, current.messages, now, settings.blocking),
                                     download_batch(session, fresh, next));
            std::tie(outcome, following) = co_await std::move(side_by_side);
        } else {
            outcome = co_await store_batch(store, current.messages, now, settings.blocking);
        }
        // The stored messages are a prefix of the batch, so index i fits both lists.
        for (std::size_t i = 0; i < outcome.stored.size(); ++i) {
            const std::string& uid = current.messages[i].uidl;
            settings.failures->clear(account.id, uid);
            // Added with this run's time, so the deletion step below treats new messages like
            // those from earlier runs.
            known[uid] = {outcome.stored[i].uid, now};
            if (outcome.stored[i].automatic) ++stats.automatic_count;
            else ++stats.new_count;
        }
        if (outcome.failed) {
            // The first message not stored is the one that failed: with two stored, it is
            // messages[2]. The batch downloaded meanwhile is dropped; its ids were never recorded,
            // so a later run fetches it again.
            if (outcome.stored.size() < current.messages.size())
                settings.failures->record_failure(account.id, current.messages[outcome.stored.size()].uidl);
            co_return std::move(*outcome.failed);
        }
        if (!current.ended) {
            // Whatever made its RETR fail (too large, refused, cut off), a
            // message that fails every run must not hold back the others.
            if (current.failed_uid) settings.failures->record_failure(account.id, *current.failed_uid);
            co_return std::move(current.ended).error();
        }
        if (!fetch_more) break;
        current = std::move(following);
    }

    std::unordered_set<std::string> deleted;
    // Covers messages of earlier runs too, whose age may have come due since.
    if (!known.empty()) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const UidlEntry& e = listing[i];
            if (!is_first(i)) continue;
            auto k = known.find(e.uid);
            if (k == known.end() || !should_delete(account.pop3, now, k->second.second)) continue;
            if (auto ok = co_await session.dele(e.number); !ok) co_return std::move(ok).error();
            deleted.insert(e.uid);
        }
    }

    // The ids are forgotten only after QUIT has succeeded. If it fails they stay known, and
    // messages still on the server are not downloaded a second time.
    if (auto ok = co_await session.quit(); !ok) co_return std::move(ok).error();

    stats.deleted_count = deleted.size();
    // Holds what the server still has after the deletions. An empty mailbox gives an empty set,
    // which clears every id of the account.
    std::unordered_set<std::string> keep;
    for (const UidlEntry& e : listing)
        if (!deleted.contains(e.uid)) keep.insert(e.uid);
    auto forgetting = run_blocking(settings.blocking, [&store, &keep] { return store.forget_except(keep); });
    if (auto ok = co_await std::move(forgetting); !ok) co_return std::move(ok).error();
    co_return stats;
}

}  // namespace velta::pop3
