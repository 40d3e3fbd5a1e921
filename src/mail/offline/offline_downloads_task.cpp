#include "mail/offline/offline_downloads_task.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/log.h"
#include "core/race.h"
#include "core/task_handle.h"
#include "mail/engine/engine_state.h"
#include "mail/engine/mail_context.h"
#include "mail/engine/mail_events.h"
#include "mail/offline/folder_write_locks.h"
#include "mail/imap/gmail_ids.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/summary_fetch.h"
#include "mail/offline/offline_downloads.h"
#include "text/unicode_text.h"
#include "storage/bulk_writes.h"
#include "storage/db/folder_validity.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/threads.h"

namespace velta::mail {

namespace {

using MailEnv = MailContext;
using storage::Db;

constexpr std::string_view kLog = "velta_mails_lib::mail::offline";
// Each hold of the database ends after this much work and commits; with
// its commit (the index's new segment, the journal's writes, up to 40 ms
// on a loaded machine) it stays under about 50 ms.
constexpr std::chrono::milliseconds kHoldWork{20};

constexpr std::string_view kGmailVirtual[] = {"all mail", "starred", "important", "tous les messages",
                                              "suivis", "alle nachrichten", "markiert", "wichtig"};

std::string client_text(const AppError& e) { return e.kind() == AppError::Kind::Imap ? e.inner() : e.text(); }

// Holds closed by time rather than by count (or by 512 KiB of text, whose
// index entries take most of a hold's time).
storage::WriteHold paced_hold(const std::shared_ptr<storage::BulkWrites>& pacing, std::size_t max_rows) {
    storage::WriteHold hold;
    hold.max_rows = max_rows;
    hold.max_work = kHoldWork;
    hold.between = [pacing] { pacing->between_holds(); };
    return hold;
}

// One folder's connection: signed in, the folder selected, its UIDVALIDITY
// checked against the one the cache was filled under.
struct FolderConn {
    const MailEnv& env;
    const Account& account;
    const LoginSecret& secret;
    const Folder& folder;
    std::unique_ptr<imap::ImapSession> session;
    std::optional<std::uint64_t> validity;
    bool validity_changed = false;
};

Task<Result<Unit>> open_folder(FolderConn& fc) {
    fc.session.reset();
    auto connecting = imap::imap_connect(fc.env.tls, fc.account, fc.secret);
    auto connected = co_await std::move(connecting);
    if (!connected.ok()) co_return std::move(connected).error();
    auto session = std::move(connected).value();
    const auto mailbox = imap::MailboxName::wire(fc.folder.name);
    auto selecting = imap::imap_select(*session, mailbox);
    auto selected = co_await std::move(selecting);
    if (!selected.ok()) co_return AppError::imap(client_text(selected.error()));
    if (selected->uidvalidity) {
        // Reconnecting into a recreated folder would mix two sets of UIDs.
        if (fc.validity && *fc.validity != *selected->uidvalidity) {
            fc.validity_changed = true;
            co_return AppError::imap("UIDVALIDITY changed during the download of " + fc.folder.name);
        }
        fc.validity = selected->uidvalidity;
    }
    fc.session = std::move(session);
    co_return Unit{};
}

// One batch's bodies, fetched, waiting to be stored.
struct FetchedBatch {
    std::vector<std::uint32_t> uids;
    std::vector<EmailDetail> mails;
};

// Bodies go only where the summary still is (or never came): the transfer
// is not under the folder's lock, and a row a page fetch removed meanwhile
// stays gone.
Task<Result<>> store_body_batch(const MailEnv& env, std::shared_ptr<storage::BulkWrites> pacing, std::string id,
                                std::string name, FetchedBatch fetched, const std::set<std::uint32_t>& without_preview) {
    auto body_lock = lock_folder_writes(env.folder_writes, id, name);
    auto body_guard = co_await std::move(body_lock);
    const std::set<std::uint32_t>* unpreviewed = &without_preview;
    auto storing = on_database(env, [id, name, pacing, unpreviewed, batch = std::move(fetched.uids),
                                     mails = std::move(fetched.mails)](Db& d) mutable -> Result<> {
        VELTA_ASSIGN_OR_RETURN(auto present, storage::db_get_email_kinds(d, id, name, batch));
        std::erase_if(mails, [&](const EmailDetail& m) { return !present.count(m.uid) && !unpreviewed->count(m.uid); });
        auto stored = storage::db_store_cached_emails(d, id, name, mails, paced_hold(pacing, kBodyBatchCount));
        pacing->between_holds();
        return stored;
    });
    auto stored = co_await std::move(storing);
    body_guard.unlock();
    co_return stored;
}

// The next batch's transfer, on a fresh connection when the last one was
// lost. `fatal`: the folder was recreated, the download of it must end.
struct BatchFetch {
    Result<std::vector<EmailDetail>> fetched = AppError::imap("connection lost");
    std::optional<AppError> fatal;
};

Task<void> fetch_body_batch(const MailEnv& env, FolderConn& fc, const std::string& name,
                            const std::vector<std::uint32_t>& batch, BatchFetch& out) {
    if (!fc.session || !fc.session->usable()) {
        auto reopening = open_folder(fc);
        auto reopened = co_await std::move(reopening);
        // Another UIDVALIDITY: the cached rows no longer name these messages.
        if (!reopened.ok() && fc.validity_changed) {
            out.fatal = std::move(reopened).error();
            co_return;
        }
        if (!reopened.ok()) out.fetched = std::move(reopened).error();
    }
    if (fc.session) {
        auto fetching = imap::imap_fetch_bodies_on(*fc.session, env.blocking, env.detail, name, batch);
        out.fetched = co_await std::move(fetching);
    }
}

Task<void> store_into(Task<Result<>> storing, std::optional<Result<>>& out) { out = co_await std::move(storing); }

// What one step of the body loop ended with: the earlier batch's store
// (when there was one) and the next batch's transfer.
struct BatchStep {
    std::optional<Result<>> stored;
    std::size_t stored_count = 0;  // its messages, for the progress
    std::optional<Result<std::vector<EmailDetail>>> fetched;
    std::optional<AppError> fatal;
};

// The store runs on the blocking pool while the transfer waits on the
// server: together they take about the longer of the two.
Task<BatchStep> fetch_and_store(const MailEnv& env, FolderConn& fc, const std::string& name,
                                const std::vector<std::uint32_t>& batch,
                                const std::shared_ptr<storage::BulkWrites>& pacing, const std::string& id,
                                std::optional<FetchedBatch> pending, const std::set<std::uint32_t>& without_preview) {
    BatchStep step;
    BatchFetch fetch;
    if (!pending) {
        auto fetching = fetch_body_batch(env, fc, name, batch, fetch);
        co_await std::move(fetching);
    } else {
        step.stored_count = pending->uids.size();
        auto waiting = parallel_group(
            asio::experimental::wait_for_all(), fetch_body_batch(env, fc, name, batch, fetch),
            store_into(store_body_batch(env, pacing, id, name, std::move(*pending), without_preview), step.stored));
        auto [order, fetch_error, store_error] = co_await std::move(waiting);
        (void)order;
        if (store_error) std::rethrow_exception(store_error);
        if (fetch_error) std::rethrow_exception(fetch_error);
    }
    step.fetched = std::move(fetch.fetched);
    step.fatal = std::move(fetch.fatal);
    co_return step;
}

// Mirrors the server's list into the cache, then fetches what is missing.
Task<Result<bool>> download_folder(const MailEnv& env, std::shared_ptr<storage::BulkWrites> pacing,
                                   const Account& account, const LoginSecret& secret, const Folder& folder,
                                   std::uint64_t index, std::uint64_t count,
                                   const std::shared_ptr<std::atomic<bool>>& cancel, const DownloadEmit& emit,
                                   DownloadOutcome& outcome) {
    const std::string id = account.id;
    const std::string name = folder.name;
    FolderConn fc{env, account, secret, folder, nullptr, std::nullopt};
    {
        auto opening = open_folder(fc);
        auto opened = co_await std::move(opening);
        if (!opened.ok()) co_return std::move(opened).error();
    }
    // A recreated folder (new UIDVALIDITY) reuses UIDs for other messages:
    // its cache goes before anything is compared.
    if (fc.validity) {
        const std::uint64_t v = *fc.validity;
        auto checking = on_database(env, [id, name, v](Db& d) { return storage::db_check_folder_uidvalidity(d, id, name, v); });
        auto checked = co_await std::move(checking);
        if (!checked.ok()) co_return std::move(checked).error();
    }
    // The list and the removals it implies, as one writer of the folder: a
    // page fetch storing newer mail in between would lose it here.
    auto listing_lock = lock_folder_writes(env.folder_writes, id, name);
    auto listing_guard = co_await std::move(listing_lock);
    std::vector<std::uint32_t> server;
    {
        imap::Command all("UID SEARCH");
        all.keyword("ALL");
        auto searching = imap::imap_uid_search(*fc.session, all);
        auto found = co_await std::move(searching);
        if (!found.ok()) co_return AppError::imap(client_text(found.error()));
        server = std::move(found).value();
    }
    std::sort(server.begin(), server.end(), std::greater<>());
    server.erase(std::unique(server.begin(), server.end()), server.end());
    const std::set<std::uint32_t> server_set(server.begin(), server.end());

    auto reading = on_database(env, [id, name](Db& d) { return storage::db_cached_uids(d, id, name); });
    auto cached_read = co_await std::move(reading);
    if (!cached_read.ok()) co_return std::move(cached_read).error();
    std::set<std::uint32_t> cached = std::move(cached_read).value();

    if (server.empty() && folder.total != 0) {
        // An empty answer for a folder listed with mail: trust neither side.
    } else {
        std::vector<std::uint32_t> gone;
        for (std::uint32_t uid : cached) {
            if (!server_set.count(uid)) gone.push_back(uid);
        }
        auto deleting = on_database(env, [id, name, gone](Db& d) -> Result<> {
            for (std::uint32_t uid : gone) VELTA_TRY(storage::db_delete_cached_email(d, id, name, uid));
            return ok();
        });
        auto deleted = co_await std::move(deleting);
        if (!deleted.ok()) co_return std::move(deleted).error();
        for (std::uint32_t uid : gone) cached.erase(uid);
    }
    listing_guard.unlock();

    std::vector<std::uint32_t> missing;
    for (std::uint32_t uid : server) {
        if (!cached.count(uid)) missing.push_back(uid);
    }
    const std::string& label = folder.display_name;
    std::uint64_t done = 0;
    // Messages whose previews failed come in with their bodies alone.
    std::set<std::uint32_t> without_preview;
    emit("previews", label, index, count, 0, missing.size());
    for (std::size_t at = 0; at < missing.size(); at += kPreviewChunk) {
        if (cancel->load()) {
            auto leaving = imap::imap_logout(*fc.session);
            co_await std::move(leaving);
            co_return false;
        }
        std::vector<std::uint32_t> chunk(missing.begin() + at, missing.begin() + std::min(missing.size(), at + kPreviewChunk));
        std::vector<EmailSummary> rows;
        // A chunk's answer and its write go together, so that an answer from
        // before an expunge is not stored after a page fetch removed the row.
        auto chunk_lock = lock_folder_writes(env.folder_writes, id, name);
        auto chunk_guard = co_await std::move(chunk_lock);
        auto fetching = imap::imap_fetch_summaries(*fc.session, name, chunk, true);
        auto fetched = co_await std::move(fetching);
        if (fetched.ok()) {
            rows = std::move(fetched).value();
        } else {
            auto reopening = open_folder(fc);
            auto reopened = co_await std::move(reopening);
            if (!reopened.ok()) co_return std::move(reopened).error();
            auto again = imap::imap_fetch_summaries(*fc.session, name, chunk, false);
            auto second = co_await std::move(again);
            if (second.ok()) {
                rows = std::move(second).value();
            } else {
                log::warn(kLog, "boîte complète : lot de {} aperçus ignoré dans {} ({})", chunk.size(), label,
                          second.error().text());
                outcome.skipped_batches += 1;
                without_preview.insert(chunk.begin(), chunk.end());
                auto reopening2 = open_folder(fc);
                auto reopened2 = co_await std::move(reopening2);
                if (!reopened2.ok()) co_return std::move(reopened2).error();
            }
        }
        // Short transactions, the window's reads let in between them.
        auto storing = on_database(env, [id, name, pacing, rows = std::move(rows)](Db& d) {
            auto stored = storage::db_store_email_summaries(d, id, name, rows, paced_hold(pacing, kPreviewChunk));
            pacing->between_holds();
            return stored;
        });
        auto stored = co_await std::move(storing);
        chunk_guard.unlock();
        if (!stored.ok()) co_return std::move(stored).error();

        auto gm_fetching = fetch_gmail_ids(*fc.session, *env.tls.clock, chunk);
        auto gm = co_await std::move(gm_fetching);
        if (gm.ok()) {
            if (!gm->empty()) {
                std::vector<storage::GmailIds> ids;
                for (const auto& g : *gm) ids.push_back(storage::GmailIds{g.uid, g.msgid, g.thrid});
                auto gm_storing = on_database(env, [id, name, ids = std::move(ids)](Db& d) {
                    return storage::db_set_gmail_ids(d, id, name, ids);
                });
                auto gm_stored = co_await std::move(gm_storing);
                if (!gm_stored.ok()) co_return std::move(gm_stored).error();
            }
        } else {
            log::warn(kLog, "boîte complète : identifiants Gmail non relevés dans {} ({})", label, gm.error().text());
            auto reopening = open_folder(fc);
            auto reopened = co_await std::move(reopening);
            if (!reopened.ok()) co_return std::move(reopened).error();
        }
        done += chunk.size();
        emit("previews", label, index, count, done, missing.size());
    }

    auto body_reading = on_database(env, [id, name](Db& d) { return storage::db_list_body_cached_uids(d, id, name); });
    auto with_body = co_await std::move(body_reading);
    if (!with_body.ok()) co_return std::move(with_body).error();
    std::vector<std::uint32_t> lacking;
    for (std::uint32_t uid : server) {
        if (!with_body->count(uid)) lacking.push_back(uid);
    }
    std::map<std::uint32_t, std::uint32_t> sizes;
    for (std::size_t at = 0; at < lacking.size(); at += kSizeChunk) {
        std::vector<std::uint32_t> chunk(lacking.begin() + at, lacking.begin() + std::min(lacking.size(), at + kSizeChunk));
        imap::Command size_fetch("UID FETCH");
        size_fetch.sequence(*imap::SequenceSet::list(chunk)).fetch_items(*imap::FetchItems::parse("(UID RFC822.SIZE)"));
        auto collecting = imap::imap_command_collect(*fc.session, size_fetch, imap::Kind::Fetch);
        auto collected = co_await std::move(collecting);
        if (!collected.ok()) co_return std::move(collected).error();
        for (const auto& r : *collected) {
            if (r.fetch.uid && r.fetch.rfc822_size) sizes[*r.fetch.uid] = *r.fetch.rfc822_size;
        }
    }

    // The bodies come over the folder's own connection: signing in and
    // selecting again for every batch cost more than the transfers. Each
    // batch is fetched while the one before it is stored.
    const auto batches = plan_body_batches(lacking, sizes, kBodyBatchCount, kBodyBatchBytes);
    done = 0;
    emit("bodies", label, index, count, 0, lacking.size());
    std::optional<FetchedBatch> pending;  // fetched, not yet stored
    auto settle = [&](std::size_t messages) {
        done += messages;
        emit("bodies", label, index, count, done, lacking.size());
    };
    for (const auto& batch : batches) {
        const bool cancelled = cancel->load();
        BatchStep step;
        if (cancelled) {
            if (pending) {
                step.stored_count = pending->uids.size();
                auto storing = store_body_batch(env, pacing, id, name, std::move(*pending), without_preview);
                step.stored = co_await std::move(storing);
            }
        } else {
            auto stepping = fetch_and_store(env, fc, name, batch, pacing, id, std::move(pending), without_preview);
            step = co_await std::move(stepping);
        }
        if (step.stored) {
            if (!step.stored->ok()) co_return std::move(*step.stored).error();
            settle(step.stored_count);
        }
        pending.reset();
        if (cancelled) {
            if (fc.session) {
                auto leaving = imap::imap_logout(*fc.session);
                co_await std::move(leaving);
            }
            co_return false;
        }
        if (step.fatal) co_return std::move(*step.fatal);
        if (step.fetched->ok()) {
            pending = FetchedBatch{batch, std::move(*step.fetched).value()};
        } else {
            log::warn(kLog, "boîte complète : lot de {} corps ignoré dans {} ({})", batch.size(), label,
                      step.fetched->error().text());
            outcome.skipped_batches += 1;
            // Whatever failed, the next batch starts on a fresh connection.
            if (fc.session) fc.session->close();
            fc.session.reset();
            settle(batch.size());
        }
    }
    if (pending) {
        const std::size_t last = pending->uids.size();
        auto storing = store_body_batch(env, pacing, id, name, std::move(*pending), without_preview);
        auto stored = co_await std::move(storing);
        if (!stored.ok()) co_return std::move(stored).error();
        settle(last);
    }
    if (fc.session) {
        auto leaving = imap::imap_logout(*fc.session);
        co_await std::move(leaving);
    }
    co_return true;
}

}  // namespace

bool skip_offline_folder(const Folder& folder) {
    if (!folder.selectable) return true;
    if (folder.role == FolderRole::Trash || folder.role == FolderRole::Spam) return true;
    const std::string lower = unicode_lower(folder.name);
    if (lower.rfind("[gmail]/", 0) != 0 && lower.rfind("[google mail]/", 0) != 0) return false;
    const std::string leaf = lower.substr(lower.rfind('/') + 1);
    return std::find(std::begin(kGmailVirtual), std::end(kGmailVirtual), leaf) != std::end(kGmailVirtual);
}

std::vector<std::vector<std::uint32_t>> plan_body_batches(const std::vector<std::uint32_t>& uids,
                                                          const std::map<std::uint32_t, std::uint32_t>& sizes,
                                                          std::size_t max_count, std::uint64_t max_bytes) {
    std::vector<std::vector<std::uint32_t>> out;
    std::vector<std::uint32_t> current;
    std::uint64_t sum = 0;
    for (std::uint32_t uid : uids) {
        auto it = sizes.find(uid);
        const std::uint64_t size = it == sizes.end() ? 0 : it->second;
        if (!current.empty() && (current.size() >= max_count || sum + size > max_bytes)) {
            out.push_back(std::move(current));
            current.clear();
            sum = 0;
        }
        current.push_back(uid);
        sum += size;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

namespace {

Task<Result<DownloadOutcome>> download_folders(const MailEnv& env, const std::shared_ptr<storage::BulkWrites>& pacing,
                                               const Account& account, const LoginSecret& secret,
                                               const std::shared_ptr<std::atomic<bool>>& cancel,
                                               const DownloadEmit& emit) {
    auto listing = imap::imap_list_folders(env.tls, account, secret);
    auto listed = co_await std::move(listing);
    if (!listed.ok()) co_return std::move(listed).error();
    std::vector<Folder> folders;
    for (auto& f : *listed) {
        if (!skip_offline_folder(f)) folders.push_back(std::move(f));
    }
    DownloadOutcome outcome;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto downloading =
            download_folder(env, pacing, account, secret, folders[i], i, folders.size(), cancel, emit, outcome);
        auto finished = co_await std::move(downloading);
        if (!finished.ok()) co_return std::move(finished).error();
        if (!*finished) co_return outcome;
    }
    outcome.completed = true;
    co_return outcome;
}

}  // namespace

Task<Result<DownloadOutcome>> download_mailbox(const MailEnv& env, std::shared_ptr<Db> db, const Account& account,
                                               const LoginSecret& secret, std::shared_ptr<std::atomic<bool>> cancel,
                                               DownloadEmit emit) {
    // Entering and leaving change the connection's settings and fold the
    // journal back: blocking work, so on the blocking pool. However the
    // download ends, the last reference goes there too.
    auto entering = on_database(env, [db](Db&) -> Result<std::shared_ptr<storage::BulkWrites>> {
        return storage::BulkWrites::enter(db);
    });
    auto entered = co_await std::move(entering);
    if (!entered.ok()) co_return std::move(entered).error();
    std::shared_ptr<storage::BulkWrites> pacing = std::move(entered).value();
    auto downloading = download_folders(env, pacing, account, secret, cancel, emit);
    auto outcome = co_await std::move(downloading);
    auto leaving = on_database(env, [pacing = std::move(pacing)](Db&) mutable -> Result<Unit> {
        pacing.reset();
        return Unit{};
    });
    (void)co_await std::move(leaving);
    co_return outcome;
}

namespace {

Task<Result<DownloadOutcome>> run_download(const EngineHandle& app, EngineState& state, std::string account_id,
                                           std::shared_ptr<std::atomic<bool>> cancel) {
    EngineMailContext env = mail_context(app, state);
    auto gate = state.database_gate()->wait_for_database_async();
    auto db = co_await std::move(gate);
    if (!db.ok()) co_return std::move(db).error();
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account.ok()) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) co_return DownloadOutcome{0, true};
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret.ok()) co_return std::move(secret).error();
    const EngineHandle* handle = &app;
    DownloadEmit emit = [handle, account_id](const std::string& phase, const std::string& folder, std::uint64_t index,
                                             std::uint64_t count, std::uint64_t done, std::uint64_t total) {
        (void)emit_event(*handle, event::kDownload,
                         DownloadProgress{account_id, phase, folder, index, count, done, total, std::nullopt});
    };
    auto downloading = download_mailbox(env, std::move(db).value(), *account, *secret, cancel, std::move(emit));
    auto result = co_await std::move(downloading);
    if (result.ok() && result->skipped_batches > 0)
        log::warn(kLog, "boîte complète : {} lot(s) ignoré(s), relancer pour réessayer", result->skipped_batches);
    co_return result;
}

Task<void> mailbox_download_task(const EngineHandle& app, std::string account_id,
                                 std::shared_ptr<std::atomic<bool>> cancel) {
    Result<DownloadOutcome> outcome = AppError::message("application state unavailable");
    if (EngineState* state = app.engine_state()) {
        auto running = run_download(app, *state, account_id, cancel);
        outcome = co_await std::move(running);
    }
    offline_downloads().end(account_id);
    DownloadProgress last{account_id, "done", "", 0, 0, 0, 0, std::nullopt};
    if (!outcome.ok()) {
        last.phase = "error";
        last.error = outcome.error().text();
    } else if (!outcome->completed) {
        last.phase = "cancelled";
    }
    (void)emit_event(app, event::kDownload, last);
}

}  // namespace

void start_mailbox_download(const EngineHandle& app, const std::string& account_id) {
    auto cancel = offline_downloads().begin(account_id);
    if (!cancel) return;
    spawn_detached(app.executor(), mailbox_download_task(app, account_id, std::move(cancel)));
}

}  // namespace velta::mail
