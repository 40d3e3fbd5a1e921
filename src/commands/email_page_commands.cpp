/*
 * Loads one page of a folder, newest first, and keeps the cache in step with it. For IMAP, a page
 * is fetched by sequence number, stored, threaded, and then compared with the cache to drop rows
 * the server no longer has. A per-account, per-folder write lock is held from before the server is
 * asked until the last of these steps. Bodies that are still missing are downloaded afterwards by
 * a detached task that takes the same lock for its own writes. POP3 pages come from the local
 * store, after a possible download for the first inbox page.
 */
#include "commands/email_page_commands.h"

#include <algorithm>
#include <limits>
#include <set>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/blocking_side_jobs.h"
#include "core/log.h"
#include "core/task_handle.h"
#include "core/ui_language.h"
#include "mail/offline/folder_write_locks.h"
#include "mail/imap/gmail_ids.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/folder_session.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/summary_fetch.h"
#include "storage/db/categories.h"
#include "storage/db/delivery.h"
#include "storage/db/folder_validity.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/mail_labels.h"
#include "mail/pop3_sync/pop3_import.h"
#include "mail/pop3_sync/pop3_sync_if_due.h"
#include "storage/thread_info.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::email";
constexpr std::string_view kImapLog = "velta_mails_lib::mail::imap";
// The last resort for a single message: no preview is asked for, so a message whose preview cannot
// be parsed can still give a row.
constexpr std::string_view kMinimalItems = "(UID FLAGS ENVELOPE RFC822.SIZE)";
constexpr std::string_view kUidOnlyItems = "(UID)";

// Only this kind of error makes the fetch fall back to a simpler request; a lost connection or a
// refusal would not be cured by asking for less.
bool unreadable(const AppError& e) { return e.reason() == SessionReason::UnreadableReply; }

// The session can be absent or broken after a failed fetch. LOGOUT is sent only on a usable one,
// and the session is dropped in either case.
Task<void> logout_if_open(imap::FolderSession& fs) {
    if (fs.session && fs.session->usable()) {
        auto bye = imap::imap_logout(*fs.session);
        co_await std::move(bye);
    }
    fs.session.reset();
}

// Both ends are sequence numbers and inclusive: 7 and 9 give "7:9", while 7 and 7 give just "7".
// Sequence numbers shift when mail is expunged, so the results are identified later by the UID
// each item carries.
Task<Result<std::vector<imap::FetchData>>> fetch_range(imap::FolderSession& fs, std::uint32_t start,
                                                       std::uint32_t end, std::string_view items) {
    auto set = imap::SequenceSet::parse(start == end ? std::to_string(start)
                                                     : std::to_string(start) + ":" + std::to_string(end));
    auto list = imap::FetchItems::parse(items);
    if (!set || !list) co_return AppError::invalid("sequence range");
    auto task = imap::imap_open_session(fs, *set, *list);
    co_return co_await std::move(task);
}

// Bulk with preview, bulk without, then message by message (an unreadable
// message left out). `skipped` tells whether one was; a page of which no
// message could be read is the unreadable error.
Task<Result<std::vector<imap::FetchData>>> fetch_with_fallbacks(imap::FolderSession& fs, const PageRange& range,
                                                                bool& skipped) {
    // A reference into the session object, which the caller keeps alive across all the awaits
    // below.
    const std::string& folder = fs.folder;
    auto bulk = fetch_range(fs, range.start, range.end, imap::kWithPreviewItems);
    auto got = co_await std::move(bulk);
    // Success and errors of any other kind end here; only an unreadable reply goes on to the next,
    // simpler attempt.
    if (got || !unreadable(got.error())) co_return std::move(got);
    log::warn(kImapLog, "aperçus illisibles pour {}, nouvel essai sans extrait", folder);
    auto plain = fetch_range(fs, range.start, range.end, imap::kNoPreviewItems);
    got = co_await std::move(plain);
    if (got || !unreadable(got.error())) co_return std::move(got);
    log::warn(kImapLog, "aperçus de {} encore illisibles : message par message", folder);
    std::vector<imap::FetchData> out;
    std::optional<AppError> last_unreadable;
    // The end is tested after the body rather than in the loop head. The last message is thus
    // included, and a range ending at 4294967295 stops instead of wrapping to 0.
    for (std::uint32_t i = range.start;; ++i) {
        auto one = fetch_range(fs, i, i, imap::kWithPreviewItems);
        auto item = co_await std::move(one);
        // Each message first gets the full request again, so one bad message does not cost its
        // neighbours their previews.
        if (!item && unreadable(item.error())) {
            auto minimal = fetch_range(fs, i, i, kMinimalItems);
            item = co_await std::move(minimal);
        }
        if (item) {
            for (auto& f : *item) out.push_back(std::move(f));
        } else if (unreadable(item.error())) {
            log::warn(kImapLog, "message n°{} de {} illisible : ignoré", i, folder);
            skipped = true;
            last_unreadable = std::move(item).error();
        } else {
            // Any other error abandons the whole page, including the messages already collected,
            // because the rest of the range can no longer be trusted to arrive.
            co_return std::move(item).error();
        }
        if (i == range.end) break;
    }
    // Nothing readable at all is a failed answer, never an empty folder.
    if (out.empty() && last_unreadable) co_return std::move(*last_unreadable);
    co_return out;
}

// Undated last; equal dates keep the order the answers arrived in.
void sort_newest_first(std::vector<EmailSummary>& list) {
    std::stable_sort(list.begin(), list.end(), [](const EmailSummary& a, const EmailSummary& b) {
        // Two undated messages compare as equal, which keeps the ordering consistent as the sort
        // requires; both dates are dereferenced only when both exist.
        if (!a.received_at || !b.received_at) return a.received_at.has_value() && !b.received_at.has_value();
        return *a.received_at > *b.received_at;
    });
}

// Every SELECT of one page must see the same folder generation, or the
// collected UIDs mix two folders that share a name.
Result<std::optional<std::uint64_t>> one_uidvalidity(const std::vector<imap::MailboxData>& selects) {
    std::optional<std::uint64_t> seen;
    for (const auto& s : selects) {
        // A SELECT that gave no UIDVALIDITY neither confirms nor contradicts the others. Values 7,
        // none, 7 give 7; values 7, 8 give the error; no value at all gives an empty optional, not
        // an error.
        if (!s.uidvalidity) continue;
        if (seen && *seen != *s.uidvalidity)
            return AppError::imap(std::string(localized("UIDVALIDITY a changé pendant la lecture du dossier ; réessayez",
                                                        "UIDVALIDITY changed while the folder was read; try again",
                                                        "UIDVALIDITY hat sich beim Lesen des Ordners geändert; "
                                                        "bitte erneut versuchen")));
        seen = s.uidvalidity;
    }
    return seen;
}

std::vector<std::uint32_t> uids_of(const std::vector<EmailSummary>& list) {
    std::vector<std::uint32_t> out;
    out.reserve(list.size());
    for (const auto& s : list) out.push_back(s.uid);
    return out;
}

}  // namespace

// Sequence numbers grow with arrival, so pages are counted back from the end. If the page size
// were 50, a folder of 120 messages would give 71 to 120 for page 0, 21 to 70 for page 1, 1 to 20
// for page 2, and nothing for page 3.
std::optional<PageRange> page_range(std::uint32_t exists, std::uint32_t page) {
    const std::uint64_t n = exists;
    // Computed in 64 bits so that a huge page number lands past the end instead of wrapping back
    // into the folder.
    const std::uint64_t skip = std::uint64_t{kPageSize} * page;
    if (n <= skip) return std::nullopt;
    const std::uint64_t end = n - skip;
    // When no more than one page is left, the range starts at 1, because sequence numbers have no
    // 0.
    const std::uint64_t start = end > kPageSize ? end - kPageSize + 1 : 1;
    return PageRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

// Returns what the server said and writes nothing to the cache. The connection is opened here and
// closed with LOGOUT on the successful paths.
Task<Result<PageFetch>> fetch_folder_page(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                          const std::string& folder, std::uint32_t page) {
    auto connecting = imap::imap_connect(env.tls, account, secret);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).error();
    imap::FolderSession fs{env.tls, account, secret, folder, nullptr};
    const auto mailbox = imap::MailboxName::wire(folder);
    auto selecting = imap::imap_select(**connected, mailbox);
    auto selected = co_await std::move(selecting);
    if (!selected) co_return std::move(selected).error();
    // Read before the SELECT result is moved into the list below.
    const std::uint32_t exists = selected->exists;
    // The first SELECT joins the list that one_uidvalidity checks, so any later one recorded there
    // is compared with it.
    fs.reselects.push_back(std::move(*selected));
    fs.session = std::move(*connected);

    PageFetch out;
    const auto range = page_range(exists, page);
    // An empty folder or a page past the end is a success without rows. The UIDVALIDITY is still
    // passed on, so store_page can notice a recreated folder even then.
    if (!range) {
        auto first = one_uidvalidity(fs.reselects);
        if (first) out.uidvalidity = *first;
        auto closing = logout_if_open(fs);
        co_await std::move(closing);
        co_return out;
    }
    bool skipped = false;
    auto fetching = fetch_with_fallbacks(fs, *range, skipped);
    auto items = co_await std::move(fetching);
    if (!items) co_return std::move(items).error();
    for (const auto& item : *items) {
        // An unsolicited FETCH (a flag change of another message) has no UID
        // and describes no row of this page.
        if (!item.uid) continue;
        out.summaries.push_back(imap::summary_with_preview(folder, item));
    }
    sort_newest_first(out.summaries);

    // A skipped message is still on the server, but its UID is not among the summaries. Without
    // this extra listing, the cleanup would take its cached row for a vanished one. Other pages do
    // no cleanup and need no listing.
    if (skipped && page == 0) {
        auto listing = fetch_range(fs, range->start, range->end, kUidOnlyItems);
        auto listed = co_await std::move(listing);
        if (listed) {
            std::vector<std::uint32_t> uids;
            for (const auto& item : *listed)
                if (item.uid) uids.push_back(*item.uid);
            out.listed_uids = std::move(uids);
        } else {
            log::warn(kImapLog, "UID de {} non relevés : {}", folder, listed.error().text());
            // With the UIDs unknown, this makes finish_page leave the cached rows alone rather
            // than delete from an incomplete picture.
            out.vanished_known = false;
        }
    }

    // Gmail identifiers are an extra: with no rows or no usable session they are not asked for,
    // and a failure is logged while the page goes on without them.
    if (fs.session && fs.session->usable() && !out.summaries.empty()) {
        auto asking = mail::fetch_gmail_ids(*fs.session, *env.tls.clock, uids_of(out.summaries));
        auto ids = co_await std::move(asking);
        if (ids) {
            for (const auto& g : *ids) out.gmail_ids.push_back(storage::GmailIds{g.uid, g.msgid, g.thrid});
        } else {
            log::warn(kImapLog, "identifiants Gmail non relevés : {}", ids.error().text());
        }
    }
    auto closing = logout_if_open(fs);
    co_await std::move(closing);
    // Checked last, so that every SELECT recorded during the fetches counts. A mismatch discards
    // the whole page before any of it reaches the cache.
    auto validity = one_uidvalidity(fs.reselects);
    if (!validity) co_return std::move(validity).error();
    out.uidvalidity = *validity;
    // A range starting at 1 contains the folder's oldest message. On page 0 this means the page
    // covers the entire folder, which the search for vanished rows takes into account.
    out.reaches_first = range->start == 1;
    co_return out;
}

// Runs detached, after the page has been answered, so every argument is taken by value and lives
// in this task's own frame. Failures have nobody to go to and end in the log.
Task<void> prefetch_bodies(MailEnv env, Account account, LoginSecret secret, std::string folder,
                           std::vector<std::uint32_t> uids) {
    auto fetching = imap::imap_fetch_bodies(env.tls, env.blocking, env.detail, account, secret, folder, uids);
    auto bodies = co_await std::move(fetching);
    if (!bodies) {
        log::warn(kLog, "body prefetch failed ({} uids) for {}/{}: {}", uids.size(), account.email, folder,
                  bodies.error().text());
        co_return;
    }
    // Only where the row still is: a page fetch that ran meanwhile may have
    // found the message expunged, and a body must not bring it back.
    auto work = [id = account.id, folder, mails = std::move(*bodies)](storage::Db& db) -> Result<Unit> {
        VELTA_ASSIGN_OR_RETURN(auto cached, storage::db_cached_uids(db, id, folder));
        for (const auto& mail : mails)
            if (cached.count(mail.uid)) (void)storage::db_upsert_cached_email(db, id, folder, mail);
        return Unit{};
    };
    // Taken only after the download, so slow network work does not hold up page fetches of the
    // same folder. The cached UIDs are read inside the lock, which means no page fetch can remove
    // a row between that check and the write.
    auto locking = mail::lock_folder_writes(env.folder_writes, account.id, folder);
    auto guard = co_await std::move(locking);
    auto storing = on_database(env, std::move(work));
    (void)co_await std::move(storing);
    guard.unlock();
    log::debug(kLog, "prefetched {} bodies into cache for {}/{}", uids.size(), account.email, folder);
}

namespace {

// What finish_page hands back: the rows for the answer and the UIDs whose bodies the detached task
// should download.
struct CacheOutcome {
    std::vector<EmailSummary> summaries;
    std::vector<std::uint32_t> to_prefetch;
};

// Cache steps before the conversations: UIDVALIDITY, store, delivery
// notices, kinds, categories, labels, Gmail identifiers.
Result<std::vector<EmailSummary>> store_page(storage::Db& db, const std::string& account_id,
                                             const std::string& folder, PageFetch& fetched) {
    // Must come before the rows are stored: when the folder was recreated, the check empties its
    // cache, and rows written earlier would be lost with it. A failed check is logged and the page
    // is stored all the same.
    if (fetched.uidvalidity) {
        auto checked = storage::db_check_folder_uidvalidity(db, account_id, folder, *fetched.uidvalidity);
        if (!checked.ok())
            log::warn(kLog, "UIDVALIDITY de {} non vérifiée : {}", folder, checked.error().text());
        else if (*checked)
            log::warn(kLog, "{} recréé sur le serveur : cache du dossier vidé", folder);
    }
    auto& list = fetched.summaries;
    auto stored = storage::db_upsert_email_summaries(db, account_id, folder, list);
    // Some rows can be left out without failing the page; they still appear in the answer.
    if (stored.stored < list.size())
        log::warn(kLog, "{} of {} summaries of {} not cached", list.size() - stored.stored, list.size(), folder);
    // Rows lost to the store itself (a full disk): the page must not pass for kept.
    if (stored.store_failure) return std::move(*stored.store_failure);
    storage::db_delivery_notice_resolved(db, account_id, list);
    const auto uids = uids_of(list);
    // Kinds, categories and labels come from the database, not from the server's summary. Each
    // lookup stands alone: when one fails, its field keeps the value it had and the others are
    // still filled in.
    if (auto kinds = storage::db_get_email_kinds(db, account_id, folder, uids); kinds.ok()) {
        for (auto& s : list)
            if (auto it = kinds->find(s.uid); it != kinds->end()) s.kind = it->second;
    }
    if (auto cats = storage::db_get_effective_categories(db, account_id, folder, uids); cats.ok()) {
        for (auto& s : list)
            if (auto it = cats->find(s.uid); it != cats->end()) s.category = it->second;
    }
    if (auto labels = storage::db_get_email_labels(db, account_id, folder, uids); labels.ok()) {
        for (auto& s : list) {
            auto it = labels->find(s.uid);
            // Labels are overwritten for every row, with an empty list when none are stored,
            // whereas kind and category change only when a value is found.
            s.labels = it == labels->end() ? std::vector<std::string>{} : it->second;
        }
    }
    if (!fetched.gmail_ids.empty()) {
        if (auto set = storage::db_set_gmail_ids(db, account_id, folder, fetched.gmail_ids); !set.ok())
            log::warn(kLog, "identifiants Gmail non mémorisés : {}", set.error().text());
    }
    // `list` is a reference into the fetched page, so the explicit move is what avoids copying the
    // rows; the page's summaries must not be used after this.
    return std::move(list);
}

// Cache steps after the conversations: thread information, vanished rows
// (page 0 only), the bodies still missing.
Result<CacheOutcome> finish_page(storage::Db& db, const std::string& account_id, const std::string& folder,
                                 std::vector<EmailSummary> list, std::uint32_t page, bool reaches_first,
                                 bool vanished_known, const std::optional<std::vector<std::uint32_t>>& listed_uids) {
    const auto uids = uids_of(list);
    storage::fill_thread_info(db, account_id, folder, list);
    if (page == 0 && vanished_known) {
        // The separate UID listing wins when there is one, because it also names the messages that
        // could not be read. Otherwise the page's own UIDs are complete.
        const auto& on_server = listed_uids ? *listed_uids : uids;
        auto gone = storage::db_find_vanished_uids(db, account_id, folder, on_server, reaches_first);
        if (!gone.ok()) {
            log::warn(kLog, "nettoyage du cache impossible pour {} : {}", folder, gone.error().text());
        } else {
            // Each deletion stands alone; one that fails does not stop the rest or the page.
            for (std::uint32_t uid : *gone) (void)storage::db_delete_cached_email(db, account_id, folder, uid);
        }
    }
    CacheOutcome out;
    auto bodies = storage::db_list_body_cached_uids(db, account_id, folder);
    // If the list of cached bodies cannot be read, the set is empty and the whole page is fetched
    // again. Normally, UIDs 9, 8 and 5 with a body cached for 8 leave 9 and 5 to download.
    const std::set<std::uint32_t> have = bodies.ok() ? std::move(*bodies) : std::set<std::uint32_t>{};
    for (std::uint32_t uid : uids)
        if (!have.count(uid)) out.to_prefetch.push_back(uid);
    out.summaries = std::move(list);
    return out;
}

// Missing credentials are only logged, because the stored mail can be shown without them. The same
// holds for a failed or skipped download.
Task<Result<std::vector<EmailSummary>>> pop3_page(const MailEnv& env, const Account& account, std::string folder,
                                                  std::uint32_t page) {
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret)
        log::warn(kLog, "identifiants POP3 indisponibles pour {} : {}", account.email, secret.error().text());
    // The server is touched only for the first page of the inbox; whatever
    // the download does, the page comes from the store.
    if (secret && page == 0 && folder == "INBOX") {
        auto db = co_await env.startup->wait_for_database_async();
        if (db.ok()) {
            auto has_mail = [id = account.id](storage::Db& d) { return storage::db_account_has_cached_mail(d, id); };
            // Asked before the download, since afterwards the new mail itself would make the
            // answer yes.
            auto before = on_database(env, has_mail);
            auto had = co_await std::move(before);
            pop3::DbPop3Store store(std::move(db).value(), account.id);
            pop3::Pop3SyncSettings settings;
            settings.blocking = env.blocking;
            auto syncing = pop3::pop3_sync_if_due(env.tls, store, account, *secret, settings);
            auto synced = co_await std::move(syncing);
            // The account's first mails start the recompute an IMAP account's
            // first page starts, once: told by the download that brought them
            // (a poll this one waited for tells it itself).
            if (had.ok() && !*had && synced && synced->new_count + synced->automatic_count >= 1 &&
                env.first_mail_cached)
                env.first_mail_cached(account.id);
        }
    }
    const std::uint64_t offset = std::uint64_t{kPageSize} * page;
    // The query takes a 32-bit offset, so a page beyond that range is answered as empty instead of
    // being cut down to a wrong row.
    if (offset > std::numeric_limits<std::uint32_t>::max()) co_return std::vector<EmailSummary>{};
    auto work = [id = account.id, folder = std::move(folder),
                 offset](storage::Db& db) -> Result<std::vector<EmailSummary>> {
        return storage::db_list_cached_emails(db, id, folder, kPageSize, static_cast<std::uint32_t>(offset));
    };
    auto reading = on_database(env, std::move(work));
    co_return co_await std::move(reading);
}

}  // namespace

// The cache work is split into three database jobs: store_page, the thread assignment, then
// finish_page, which needs the threads to fill in conversation details. The server fetch, the
// first and the last job can fail the call; a failed thread assignment is only logged.
Task<Result<std::vector<EmailSummary>>> fetch_emails_body(MailEnv env, std::string account_id, std::string folder,
                                                          std::uint32_t page) {
    if (auto checked = check_folder_argument("folder", folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) {
        auto local = pop3_page(env, *account, std::move(folder), page);
        co_return co_await std::move(local);
    }
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    // From the server's answer to the last cache write, as one writer.
    auto locking = mail::lock_folder_writes(env.folder_writes, account->id, folder);
    // The guard lives in this frame, so every early error return below also releases the lock.
    auto guard = co_await std::move(locking);
    auto reading = fetch_folder_page(env, *account, *secret, folder, page);
    auto fetched = co_await std::move(reading);
    if (!fetched) co_return std::move(fetched).error();

    // Copied out here because the fetched page is moved into the first job, while these values are
    // needed by the last one.
    const bool reaches_first = fetched->reaches_first;
    const bool vanished_known = fetched->vanished_known;
    auto listed = std::move(fetched->listed_uids);
    // Shared with the job: it outlives this frame when the loop goes first.
    auto first_mail = std::make_shared<bool>(false);
    auto store = [id = account->id, folder, fetched_page = std::move(*fetched), first_mail](storage::Db& db) mutable {
        // Looked up before store_page writes, otherwise the rows of this page would count as mail
        // the account already had. If the lookup fails, nothing is announced.
        auto had = storage::db_account_has_cached_mail(db, id);
        *first_mail = had.ok() && !*had && !fetched_page.summaries.empty();
        return store_page(db, id, folder, fetched_page);
    };
    auto storing = on_database(env, std::move(store));
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::move(stored).error();

    // A pass that turns into the full one does its per-mail work on more threads of the pool.
    auto thread = [id = account->id, beside = run_beside_on(env.blocking)](storage::Db& db) {
        return storage::db_assign_threads_incremental(db, id, beside);
    };
    auto threading = on_database(env, std::move(thread));
    auto threaded = co_await std::move(threading);
    if (!threaded) log::warn(kLog, "fils de discussion non recalculés : {}", threaded.error().text());

    auto finish = [id = account->id, folder, list = std::move(*stored), page, reaches_first, vanished_known,
                   listed = std::move(listed)](storage::Db& db) mutable {
        return finish_page(db, id, folder, std::move(list), page, reaches_first, vanished_known, listed);
    };
    auto finishing = on_database(env, std::move(finish));
    auto done = co_await std::move(finishing);
    if (!done) co_return std::move(done).error();
    // Released once the cache is consistent, before the callback and the prefetch; the prefetch
    // waits for this same lock before it writes.
    guard.unlock();

    // Reached only if the page was stored and finished without error, so the callback is not told
    // of mail that failed to be kept.
    if (*first_mail && env.first_mail_cached) env.first_mail_cached(account->id);
    if (!done->to_prefetch.empty()) {
        auto ex = co_await asio::this_coro::executor;
        // The task is not awaited, so the page is answered without waiting for bodies. It gets its
        // own copies of the account, folder and secret, as this frame is gone by the time it
        // works.
        spawn_detached(ex, prefetch_bodies(env, *account, copy_secret(*secret), folder, std::move(done->to_prefetch)));
    }
    co_return std::move(done->summaries);
}

// Unlike in cached_emails, the page is required here; a missing or malformed one ends the call
// while the arguments are read.
Task<void> fetch_emails(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto folder = read_arg_or_answer<std::string>(call, "folder");
    if (!folder) co_return;
    auto page = read_arg_or_answer<std::uint32_t>(call, "page");
    if (!page) co_return;
    auto task = fetch_emails_body(mail_env(app, *state), std::move(*account_id), std::move(*folder), *page);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
