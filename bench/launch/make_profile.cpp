// Makes the profile of the launch benchmark: one account whose server is
// never reachable, its folder list, and N generated mails cached in INBOX with
// their bodies, full-text entries, embeddings and conversations, written by
// the program's own cache writers into the database that the program opens
// (its key read or made in the Secret Service of the running session bus).
// Then times the store's share of the first screen on that file.
//
//   corvane_launch_profile <database file> <mails>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../mail_corpus.h"
#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "records/folder.h"
#include "records/message.h"
#include "search/embedding_indexer.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/search_index.h"
#include "storage/db/threads.h"
#include "storage/hidden_unread.h"
#include "storage/open.h"
#include "storage/thread_info.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "bench-account";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class T>
void must(const Result<T>& r, const char* what) {
    if (!r.ok()) throw std::runtime_error(fmt::format("{}: {}", what, r.error().text()));
}

EmailDetail detail_of(const bench::CorpusMail& m, std::uint32_t uid) {
    EmailDetail d;
    d.uid = uid;
    d.folder = "INBOX";
    d.message_id = m.message_id;
    d.from = EmailAddress{m.from_name, m.from_addr};
    d.to = {EmailAddress{std::nullopt, "bench@localhost"}};
    d.subject = m.subject;
    d.date = m.date;
    d.body_text = m.body_text;
    d.body_html = m.body_html;
    d.seen = uid % 5 != 0;
    return d;
}

void fill(storage::Db& db, std::uint32_t n) {
    // Port 1 on loopback: nothing answers, so the cache is what shows.
    must(db.with_connection([](storage::Connection& c) {
        return c.execute("INSERT OR IGNORE INTO accounts (id, email, imap_host, imap_port, imap_security, "
                         "smtp_host, smtp_port, smtp_security, created_at) VALUES (?1, 'bench@localhost', "
                         "'127.0.0.1', 1, 'ssl', '127.0.0.1', 1, 'ssl', 1)",
                         {kAccount});
    }),
         "account");
    Folder inbox;
    inbox.name = "INBOX";
    inbox.display_name = "INBOX";
    inbox.role = FolderRole::Inbox;
    inbox.total = n;
    inbox.unread = n / 5;
    must(storage::db_set_cached_folders(db, kAccount, {inbox}), "folders");

    const bench::MailCorpus corpus;
    auto t = Clock::now();
    std::vector<EmailDetail> batch;
    for (std::uint32_t i = 0; i < n; ++i) {
        batch.push_back(detail_of(corpus.mail(i), i + 1));
        if (batch.size() == 1000 || i + 1 == n) {
            must(storage::db_store_cached_emails(db, kAccount, "INBOX", batch), "cache");
            batch.clear();
        }
    }
    std::fprintf(stderr, "cached %u mails with their full-text entries in %.0f ms\n", n, ms_since(t));
    t = Clock::now();
    std::size_t embedded = 0;
    for (;;) {
        auto pulled = search::index_queue_once(db, 256);
        if (!pulled.ok()) throw std::runtime_error(pulled.error().text());
        if (*pulled == 0) break;
        embedded += *pulled;
    }
    std::fprintf(stderr, "embedded %zu mails in %.0f ms\n", embedded, ms_since(t));
    t = Clock::now();
    {
        std::unique_lock lock(db.threading_lock());
        auto threads = storage::db_assign_threads_full(db, kAccount);
        if (!threads.ok()) throw std::runtime_error(threads.error().text());
    }
    std::fprintf(stderr, "conversations assigned in %.0f ms\n", ms_since(t));
}

// The store's part of the first screen, each step alone on a warm file.
void time_first_screen(storage::Db& db) {
    for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        auto caught = storage::db_search_index_batch(db);
        const double catch_up = ms_since(t);
        t = Clock::now();
        auto folders = storage::db_get_cached_folders(db, kAccount);
        if (folders.ok() && *folders) storage::cache_unread_counts(db, kAccount, **folders);
        const double folder_list = ms_since(t);
        t = Clock::now();
        auto page = storage::db_list_cached_emails(db, kAccount, "INBOX", 50, 0);
        if (page.ok()) storage::fill_thread_info(db, kAccount, "INBOX", *page);
        const double first_page = ms_since(t);
        std::printf("store round %d: catch-up %.1f ms (%llu indexed), cached folders %.1f ms, cached page %.1f ms "
                    "(%zu rows)\n",
                    round + 1, catch_up, caught.ok() ? static_cast<unsigned long long>(*caught) : 0ULL,
                    folder_list, first_page, page.ok() ? page->size() : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <database file> <mails>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path path = argv[1];
        const auto n = static_cast<std::uint32_t>(std::stoul(argv[2]));
        std::filesystem::create_directories(path.parent_path());
        platform::SecretServiceStore store;
        auto key = get_or_create_database_key(store);
        if (!key.ok()) throw std::runtime_error("database key: " + key.error().text());
        storage::DbOpenOptions o;
        o.key = std::move(key).value();
        o.vec_extension = CORVANE_VEC0_SO;
        const bool fresh = !std::filesystem::exists(path);
        auto db = storage::db_open(path, o);
        if (!db.ok()) throw std::runtime_error("open: " + db.error().text());
        if (fresh) fill(**db, n);
        time_first_screen(**db);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
