#include "mail/watch/hidden_unseen.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/async_mutex.h"
#include "core/log.h"
#include "core/with_timeout.h"
#include "mail/imap/asked_set.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/header_helpers.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/uid_set.h"
#include "message/mail_kind.h"
#include "mail/mime/encoded_words.h"
#include "storage/blocking_job.h"
#include "storage/db/drafts.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/hidden_unread.h"
#include "storage/unseen_scan.h"

namespace velta::mail {

namespace {

constexpr std::string_view kScanLog = "velta_mails_lib::mail::hidden_unseen";
constexpr std::string_view kRefreshLog = "velta_mails_lib::commands::drafts";
constexpr std::string_view kHeaderItems =
    "(UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE AUTO-SUBMITTED "
    "X-AUTOREPLY X-AUTORESPOND PRECEDENCE)])";

AppError timed_out() { return AppError::message("délai dépassé"); }

std::optional<std::string> first_id(std::string_view block, std::string_view field) {
    auto ids = imap::parse_message_ids(imap::header_value(block, field));
    if (ids.empty()) return std::nullopt;
    return std::move(ids.front());
}

// The scan's connection, reopened after a step that its limit cut off:
// such a step may leave an answer outstanding that must never be read as
// the next command's.
struct ScanConnection {
    const tls::ConnectionContext& tls;
    const Account& account;
    const LoginSecret& secret;
    std::unique_ptr<imap::ImapSession> session;

    bool open() const { return session && session->usable(); }
    void drop() {
        if (session) session->close();
        session.reset();
    }
};

Task<Result<Unit>> connect_within(ScanConnection& c, Duration limit) {
    c.drop();
    auto connecting = imap::imap_connect(c.tls, c.account, c.secret);
    auto limited = with_timeout(*c.tls.clock, limit, std::move(connecting));
    auto got = co_await std::move(limited);
    if (!got) co_return timed_out();
    if (!*got) co_return std::move(*got).error();
    c.session = std::move(**got);
    co_return Unit{};
}

}  // namespace

Task<Result<std::set<std::uint32_t>>> hidden_unseen_search(imap::ImapSession& s, std::string criteria) {
    imap::Command search("UID SEARCH");
    search.keyword(criteria);
    auto pending = imap::imap_uid_search(s, search);
    auto found = co_await std::move(pending);
    if (!found) co_return std::move(found).error();
    co_return std::set<std::uint32_t>(found->begin(), found->end());
}

Task<Result<Unit>> hidden_unseen_examine(imap::ImapSession& s, std::string folder) {
    const auto name = imap::MailboxName::wire(std::move(folder));
    auto pending = imap::imap_examine(s, name);
    auto opened = co_await std::move(pending);
    if (!opened) co_return std::move(opened).error();
    co_return Unit{};
}

Task<void> unseen_among_uids(imap::ImapSession& s, const FolderUids& hidden, FolderUidSets& result) {
    for (const auto& [folder, uids] : hidden) {
        if (uids.empty()) continue;
        auto examining = hidden_unseen_examine(s, folder);
        auto opened = co_await std::move(examining);
        if (!opened) continue;
        std::set<std::uint32_t> unseen;
        bool failed = false;
        for (std::size_t start = 0; start < uids.size(); start += kHiddenChunk) {
            const auto end = uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + kHiddenChunk));
            const std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(start), end);
            auto searching = hidden_unseen_search(s, "UNSEEN UID " + imap::imap_uid_set(chunk));
            auto found = co_await std::move(searching);
            if (!found) {
                // A search cut off by the check's limit is reported once, by the caller.
                auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() == asio::cancellation_type::none)
                    log::warn(kScanLog, "non-lus masqués de {} non vérifiés : {}", folder, found.error().text());
                failed = true;
                break;
            }
            // Only the UIDs asked about: a server naming others would have them counted.
            const imap::AskedSet asked = imap::AskedSet::of_list(chunk);
            for (std::uint32_t uid : *found)
                if (asked.contains(uid)) unseen.insert(uid);
        }
        if (!failed) result[folder] = std::move(unseen);
    }
}

Uncached parse_uncached_headers(std::uint32_t uid, std::string_view header_block) {
    Uncached u;
    u.uid = uid;
    const std::string block = std::string(header_block) + "\r\n";
    std::optional<std::string> subject;
    if (auto raw = imap::header_value(block, "subject"); !raw.empty()) subject = decode_header_text(raw);
    u.hidden = is_mdn_report(block) || has_autoreply_headers(block) || (subject && is_autoreply_subject(*subject));
    u.message_id = first_id(block, "message-id");
    u.in_reply_to = first_id(block, "in-reply-to");
    u.references = imap::parse_message_ids(imap::header_value(block, "references"));
    return u;
}

Task<Result<std::vector<Uncached>>> fetch_uncached_unseen(imap::ImapSession& s, std::string folder,
                                                          CachedLookup lookup) {
    auto examining = hidden_unseen_examine(s, folder);
    auto opened = co_await std::move(examining);
    if (!opened) co_return std::move(opened).error();
    auto searching = hidden_unseen_search(s, "UNSEEN");
    auto found = co_await std::move(searching);
    if (!found) co_return std::move(found).error();
    std::vector<std::uint32_t> uids(found->begin(), found->end());
    auto asking = lookup(folder, uids);
    const std::set<std::uint32_t> cached = co_await std::move(asking);
    std::erase_if(uids, [&](std::uint32_t u) { return cached.contains(u); });
    std::sort(uids.begin(), uids.end(), std::greater<>());  // already unique: from a set
    if (uids.size() > kUncachedPerFolder) uids.resize(kUncachedPerFolder);

    std::vector<Uncached> out;
    for (std::size_t start = 0; start < uids.size(); start += kHiddenChunk) {
        const auto end = uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + kHiddenChunk));
        const std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(start), end);
        auto set = imap::SequenceSet::parse(imap::imap_uid_set(chunk));
        if (!set) co_return imap::to_app_error(imap::ImapError::validate("uid set"));
        imap::Command fetch("UID FETCH");
        fetch.sequence(*set).fetch_items(*imap::FetchItems::parse(kHeaderItems));
        auto fetching = imap::imap_command_collect(s, fetch, imap::KindSet(imap::Kind::Fetch));
        auto items = co_await std::move(fetching);
        if (!items) co_return std::move(items).error();
        for (const auto& r : *items) {
            const std::string* block = imap::header_block_of(r.fetch);
            if (!r.fetch.uid || !block) continue;
            out.push_back(parse_uncached_headers(*r.fetch.uid, *block));
        }
    }
    std::sort(out.begin(), out.end(), [](const Uncached& a, const Uncached& b) { return a.uid < b.uid; });
    out.erase(std::unique(out.begin(), out.end(), [](const Uncached& a, const Uncached& b) { return a.uid == b.uid; }),
              out.end());
    co_return out;
}

storage::UncachedUnseen merge_uncached_unseen(const storage::UncachedUnseen& stored,
                                              const storage::UncachedUnseen& fresh,
                                              const std::vector<std::string>& candidates) {
    storage::UncachedUnseen out = fresh;
    for (const auto& [folder, list] : stored) {
        if (out.contains(folder)) continue;
        if (std::find(candidates.begin(), candidates.end(), folder) != candidates.end()) out[folder] = list;
    }
    if (candidates.empty()) out.clear();
    return out;
}

Task<Result<HiddenUnseenReport>> hidden_unseen_scan(const tls::ConnectionContext& tls, const Account& account,
                                                    const LoginSecret& secret, FolderUids hidden,
                                                    std::vector<std::string> candidates, CachedLookup lookup) {
    HiddenUnseenReport report;
    std::erase_if(hidden, [](const auto& e) { return e.second.empty(); });
    if (hidden.empty() && candidates.empty()) co_return report;
    Clock& clock = *tls.clock;
    ScanConnection conn{tls, account, secret, nullptr};
    auto first = connect_within(conn, kHiddenConnectLimit);
    auto connected = co_await std::move(first);
    if (!connected) co_return std::move(connected).error();

    if (!hidden.empty()) {
        auto checking = unseen_among_uids(*conn.session, hidden, report.still_unseen);
        auto limited = with_timeout(clock, kHiddenCheckLimit, std::move(checking));
        const bool in_time = co_await std::move(limited);
        if (!in_time) {
            log::warn(kScanLog, "non-lus masqués : délai dépassé, {} dossier(s) vérifié(s)", report.still_unseen.size());
            conn.drop();
        }
    }

    const SteadyTime deadline = clock.steady_now() + kUncachedSearchBudget;
    for (const auto& folder : candidates) {
        const auto now = clock.steady_now();
        if (now >= deadline) {
            log::warn(kScanLog, "non-lus hors cache : temps imparti écoulé avant {}", folder);
            break;
        }
        if (!conn.open()) {
            // The connection spends the same budget as the searches.
            auto reopening = connect_within(conn, std::min<Duration>(kHiddenConnectLimit, deadline - now));
            auto reopened = co_await std::move(reopening);
            if (!reopened) {
                log::warn(kScanLog, "non-lus hors cache de {} non relevés : {}", folder, reopened.error().text());
                break;
            }
            if (clock.steady_now() >= deadline) {
                log::warn(kScanLog, "non-lus hors cache : temps imparti écoulé avant {}", folder);
                break;
            }
        }
        const Duration limit = std::min<Duration>(kUncachedFolderLimit, deadline - clock.steady_now());
        auto fetching = fetch_uncached_unseen(*conn.session, folder, lookup);
        auto limited = with_timeout(clock, limit, std::move(fetching));
        auto got = co_await std::move(limited);
        if (!got) {
            log::warn(kScanLog, "non-lus hors cache de {} : délai dépassé", folder);
            conn.drop();
        } else if (!*got) {
            log::warn(kScanLog, "non-lus hors cache de {} non relevés : {}", folder, got->error().text());
        } else {
            report.uncached[folder] = std::move(**got);
        }
    }

    if (conn.open()) {
        auto leaving = imap::imap_logout(*conn.session);
        auto limited = with_timeout(clock, kHiddenLogoutLimit, std::move(leaving));
        (void)co_await std::move(limited);
    }
    conn.drop();
    co_return report;
}

namespace {

// One pass per account at a time: a listing that comes while one runs waits
// for it and uses what it stored instead of opening a connection of its own.
struct HiddenPassFlight {
    AsyncMutex running;
    std::atomic<std::uint64_t> finished{0};
};

std::shared_ptr<HiddenPassFlight> hidden_pass_flight(const std::string& account_id) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<HiddenPassFlight>> flights;
    std::lock_guard lock(mu);
    auto& slot = flights[account_id];
    if (!slot) slot = std::make_shared<HiddenPassFlight>();
    return slot;
}

Task<void> hidden_unseen_pass(HiddenUnseenEnv env, const Account& account, const LoginSecret& secret,
                              const std::vector<Folder>& folders) {
    auto db = env.db;
    const std::string id = account.id;
    auto read_rows = [db, id] { return storage::db_list_hidden_unseen(*db, id); };
    auto reading = storage::run_blocking_job(env.blocking, std::move(read_rows));
    auto rows = co_await std::move(reading);
    std::map<std::string, std::vector<storage::UidSeen>> hidden_rows;
    if (rows.ok())
        hidden_rows = std::move(*rows);
    else
        log::warn(kRefreshLog, "non-lus masqués illisibles : {}", rows.error().text());
    FolderUids hidden;
    for (const auto& [folder, list] : hidden_rows)
        for (const auto& r : list) hidden[folder].push_back(r.uid);

    auto read_counts = [db, id] { return storage::db_count_unseen_by_folder(*db, id); };
    auto counting = storage::run_blocking_job(env.blocking, std::move(read_counts));
    auto counts = co_await std::move(counting);
    const auto candidates = storage::folders_to_scan_for_unseen(folders, counts.ok() ? *counts : storage::FolderCounts{});

    BlockingExecutor blocking = env.blocking;
    CachedLookup lookup = [db, id, blocking](std::string folder,
                                             std::vector<std::uint32_t> uids) -> Task<std::set<std::uint32_t>> {
        auto job = [db, id, folder = std::move(folder), uids = std::move(uids)] {
            return storage::db_get_email_kinds(*db, id, folder, uids);
        };
        auto asking = storage::run_blocking_job(blocking, std::move(job));
        auto kinds = co_await std::move(asking);
        std::set<std::uint32_t> out;
        if (kinds.ok())
            for (const auto& [uid, _] : *kinds) out.insert(uid);
        co_return out;
    };
    auto scanning = hidden_unseen_scan(*env.tls, account, secret, hidden, candidates, std::move(lookup));
    auto scanned = co_await std::move(scanning);
    if (!scanned) {
        log::warn(kRefreshLog, "non-lus masqués non vérifiés pour {} : {}", account.email, scanned.error().text());
    } else {
        auto report = std::move(*scanned);
        auto store = [db, id, hidden_rows = std::move(hidden_rows), report, candidates]() -> Result<Unit> {
            for (const auto& [folder, unseen] : report.still_unseen) {
                auto it = hidden_rows.find(folder);
                if (it == hidden_rows.end()) continue;
                std::vector<storage::UidSeen> changes;
                for (const auto& r : it->second) {
                    const bool seen_on_server = !unseen.contains(r.uid);
                    if (seen_on_server != r.seen) changes.push_back({r.uid, seen_on_server});
                }
                if (changes.empty()) continue;
                if (auto w = storage::db_set_seen_many(*db, id, folder, changes); !w.ok())
                    log::warn(kRefreshLog, "non-lus masqués de {} non mémorisés : {}", folder, w.error().text());
            }
            auto stored = storage::db_get_uncached_unseen(*db, id);
            const auto merged =
                merge_uncached_unseen(stored.ok() ? *stored : storage::UncachedUnseen{}, report.uncached, candidates);
            if (auto w = storage::db_set_uncached_unseen(*db, id, merged); !w.ok())
                log::warn(kRefreshLog, "non-lus hors cache non mémorisés : {}", w.error().text());
            return Unit{};
        };
        auto storing = storage::run_blocking_job(env.blocking, std::move(store));
        (void)co_await std::move(storing);
    }
}

}  // namespace

Task<void> refresh_hidden_unseen(HiddenUnseenEnv env, const Account& account, const LoginSecret& secret,
                                 std::vector<Folder>& folders) {
    auto db = env.db;
    const std::string id = account.id;
    auto flight = hidden_pass_flight(id);
    const std::uint64_t before = flight->finished.load();
    auto locking = flight->running.lock();
    auto guard = co_await std::move(locking);
    if (flight->finished.load() == before) {
        auto passing = hidden_unseen_pass(env, account, secret, folders);
        co_await std::move(passing);
        flight->finished.fetch_add(1);
    }
    guard.unlock();
    std::vector<Folder> list = folders;
    auto correct = [db, id, list = std::move(list)]() mutable -> Result<std::vector<Folder>> {
        storage::cache_unread_counts(*db, id, list);
        return list;
    };
    auto correcting = storage::run_blocking_job(env.blocking, std::move(correct));
    auto corrected = co_await std::move(correcting);
    if (corrected.ok()) folders = std::move(*corrected);
}

}  // namespace velta::mail
