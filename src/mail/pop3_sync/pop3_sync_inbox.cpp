#include "mail/pop3_sync/pop3_sync_inbox.h"

#include <unordered_map>
#include <unordered_set>

#include "core/log.h"

namespace velta::pop3 {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::pop3_sync";

bool should_delete(const Pop3Options& options, std::int64_t now, std::int64_t fetched_at) {
    if (!options.leave_on_server) return true;
    if (!options.delete_after_days) return false;
    return now - fetched_at >= static_cast<std::int64_t>(*options.delete_after_days) * 86400;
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

    auto loaded = store.known();
    if (!loaded) co_return std::move(loaded).error();
    storage::Pop3UidlMap known = std::move(*loaded);
    const std::int64_t now = ctx.clock->unix_seconds();

    // A unique id listed twice names one message for us: only its first
    // entry counts, for the download and for the deletion alike.
    std::unordered_map<std::string_view, std::size_t> first_entry;
    for (std::size_t i = 0; i < listing.size(); ++i) first_entry.try_emplace(listing[i].uid, i);
    auto is_first = [&](std::size_t i) { return first_entry.at(listing[i].uid) == i; };

    std::vector<const UidlEntry*> fresh;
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
    stats.more = fresh.size() > kPop3RunLimit;
    if (fresh.size() > kPop3RunLimit) fresh.resize(kPop3RunLimit);

    // The next RETR goes out as soon as a message has arrived, before it is
    // stored, so that the server sends the next one meanwhile; a failure of
    // that request comes after the message in hand is stored.
    if (!fresh.empty())
        if (auto sent = co_await session.send_retr(fresh.front()->number); !sent) co_return std::move(sent).error();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const UidlEntry* e = fresh[i];
        auto raw = co_await session.read_retr();
        if (!raw) {
            if (pop3_is_too_large(raw.error())) settings.failures->record_failure(account.id, e->uid);
            co_return std::move(raw).error();
        }
        Result<> asked_next = Unit{};
        if (i + 1 < fresh.size()) asked_next = co_await session.send_retr(fresh[i + 1]->number);
        auto imported = store.import(e->uid, *raw, now);
        if (!imported) {
            settings.failures->record_failure(account.id, e->uid);
            co_return std::move(imported).error();
        }
        settings.failures->clear(account.id, e->uid);
        known[e->uid] = {imported->uid, now};
        if (imported->automatic) ++stats.automatic_count;
        else ++stats.new_count;
        if (!asked_next) co_return std::move(asked_next).error();
    }

    std::unordered_set<std::string> deleted;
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

    if (auto ok = co_await session.quit(); !ok) co_return std::move(ok).error();

    stats.deleted_count = deleted.size();
    std::unordered_set<std::string> keep;
    for (const UidlEntry& e : listing)
        if (!deleted.contains(e.uid)) keep.insert(e.uid);
    if (auto ok = store.forget_except(keep); !ok) co_return std::move(ok).error();
    co_return stats;
}

}  // namespace velta::pop3
