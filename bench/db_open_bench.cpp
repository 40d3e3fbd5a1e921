// Opening the store: a current file with many cached mails, and the
// migration of a version-2 file of the same size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "storage/open.h"
#include "storage/sqlite.h"

namespace {

using namespace velta::storage;

const std::string kBenchKey(64, 'b');

// mkdtemp fills in the X characters inside tmpl itself and returns a pointer into it; the returned
// path copies the text before tmpl goes away.
std::filesystem::path make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    return mkdtemp(tmpl.data());
}

DbOpenOptions bench_options() {
    DbOpenOptions o;
    o.key = kBenchKey;
    o.vec_extension = CORVANE_VEC0_SO;
    return o;
}

// Preparation steps give up with an exception, so no benchmark runs on a half-filled file.
void must(const velta::Result<>& r) {
    if (!r.ok()) throw std::runtime_error(r.error().text());
}

// Used for both file versions, so it may name only columns that the version-2 table has too. The
// account 'a1' has to exist before, since the mails refer to it. One prepared statement and one
// transaction keep 100,000 inserts quick.
void fill_mails(Connection& c, int mails) {
    must(c.execute_batch("BEGIN"));
    auto st = c.prepare(
        "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, from_name, subject, snippet, "
        "received_at, body_text, attachments_json, body_cached_at, thread_id) VALUES (?1, 'a1', 'INBOX', ?2, ?3, ?4, "
        "'Expéditeur', ?5, 'aperçu du message', ?2, 'corps du message', '[]', 1, ?6)");
    if (!st.ok()) throw std::runtime_error(st.error().text());
    for (int i = 0; i < mails; ++i) {
        // The first test wins: mail 21 divides by both 7 and 3 and becomes an automatic reply,
        // mail 3 a "Re:", mail 1 a "Bonjour".
        const char* subject = i % 7 == 0 ? "Réponse automatique : absent" : i % 3 == 0 ? "Re: Réunion" : "Bonjour";
        // UIDs start at 1, and the same number serves as received_at. Four mails in a row share a
        // thread: m0 to m3 are in t0, m4 to m7 in t1.
        auto r = st->execute({fmt::format("m{}", i), i + 1, fmt::format("<{}@bench>", i),
                              i % 11 == 0 ? "mailer-daemon@mx.example" : "alice@example.org", subject,
                              fmt::format("t{}", i / 4)});
        if (!r.ok()) throw std::runtime_error(r.error().text());
    }
    must(c.execute_batch("COMMIT"));
}

// A current file: opened once through db_open, then filled.
std::filesystem::path current_file(int mails) {
    // Kept per size for the whole run, because the library may call a benchmark function more than
    // once and filling the file is slow.
    static std::map<int, std::filesystem::path> made;
    if (made.count(mails)) return made[mails];
    auto dir = make_temp_dir();
    auto path = dir / "velta-mails.sqlite";
    {
        // The inner block ends the life of this handle, so the file is closed before the benchmark
        // opens it.
        auto db = db_open(path, bench_options());
        if (!db.ok()) throw std::runtime_error(db.error().text());
        must((*db)->with_connection([&](Connection& c) -> velta::Result<> {
            must(c.execute_batch("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
                                 "smtp_port, smtp_security, created_at) VALUES ('a1', 'a1@x', 'h', 993, 'ssl', 'h', "
                                 "465, 'ssl', 1)"));
            fill_mails(c, mails);
            return velta::ok();
        }));
    }
    return made[mails] = path;
}

// A version-2 file: the early column set, no search or thread tables.
std::filesystem::path version2_file(int mails) {
    static std::map<int, std::filesystem::path> made;
    if (made.count(mails)) return made[mails];
    auto dir = make_temp_dir();
    auto path = dir / "template.sqlite";
    auto c = Connection::open(path, 5000);
    // The key is set before the first statement touches the file, so that the content is written
    // under it and db_open can read it with the same key.
    must(db_apply_key(*c, kBenchKey));
    must(c->execute_batch(R"(
        PRAGMA journal_mode = WAL;
        CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT,
            imap_host TEXT NOT NULL, imap_port INTEGER NOT NULL, imap_security TEXT NOT NULL,
            smtp_host TEXT NOT NULL, smtp_port INTEGER NOT NULL, smtp_security TEXT NOT NULL,
            color TEXT, created_at INTEGER NOT NULL);
        CREATE TABLE emails_cache (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, folder TEXT NOT NULL,
            uid INTEGER NOT NULL, message_id TEXT, from_addr TEXT, from_name TEXT, subject TEXT,
            snippet TEXT, received_at INTEGER, seen INTEGER NOT NULL DEFAULT 0,
            flagged INTEGER NOT NULL DEFAULT 0, body_text TEXT, attachments_json TEXT,
            body_cached_at INTEGER, thread_id TEXT, kind TEXT,
            FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE, UNIQUE(account_id, folder, uid));
        INSERT INTO accounts VALUES ('a1', 'a1@x', NULL, 'h', 993, 'ssl', 'h', 465, 'ssl', NULL, 1);
    )"));
    fill_mails(*c, mails);
    // The version number is what marks the file as old. The checkpoint moves the pages still in
    // the write-ahead log into the main file and empties the log; without it, copying the main
    // file alone would lose mails.
    must(c->execute_batch("PRAGMA user_version = 2; PRAGMA wal_checkpoint(TRUNCATE);"));
    return made[mails] = path;
}

long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_OpenCurrentDatabase(benchmark::State& state) {
    auto path = current_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The handle is destroyed at the end of each pass, so the measured time includes closing
        // the store.
        auto db = db_open(path, bench_options());
        if (!db.ok()) state.SkipWithError(db.error().text().c_str());
        benchmark::DoNotOptimize(db);
    }
    state.counters["mails"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OpenCurrentDatabase)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MigrateVersion2Database(benchmark::State& state) {
    const int mails = static_cast<int>(state.range(0));
    auto tmpl = version2_file(mails);
    auto dir = make_temp_dir();
    auto path = dir / "velta-mails.sqlite";
    double reports = 0, max_gap_ms = 0;
    // A peak of the whole process: if an earlier benchmark already went higher, the growth
    // reported below is 0.
    long rss_before = max_rss_kib();
    for (auto _ : state) {
        state.PauseTiming();
        // An iteration starts from an unmigrated copy. The log and shared-memory files must go as
        // well, or those of the previous pass would lie beside a file they do not belong to. The
        // main file has to be gone because copy_file refuses an existing target; on the first pass
        // there is nothing to remove, which is no error.
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(with_suffix(path, s));
        std::filesystem::copy_file(tmpl, path);
        DbOpenOptions o = bench_options();
        int count = 0;
        auto last = std::chrono::steady_clock::now();
        // The longest silence of the start-up screen while migrating.
        o.on_progress = [&](const OpenProgress&) {
            ++count;
            auto now = std::chrono::steady_clock::now();
            double gap = std::chrono::duration<double, std::milli>(now - last).count();
            // The first report has no predecessor, so its distance from the start is left out.
            // Reports at 120, 180 and 400 ms give gaps of 60 and 220, and 220 is kept. The maximum
            // runs over all iterations, while the report count is that of the last one.
            if (count > 1 && gap > max_gap_ms) max_gap_ms = gap;
            last = now;
        };
        state.ResumeTiming();
        auto db = db_open(path, o);
        if (!db.ok()) state.SkipWithError(db.error().text().c_str());
        reports = count;
    }
    state.counters["mails"] = mails;
    state.counters["progress_reports"] = reports;
    state.counters["max_ms_between_reports"] = max_gap_ms;
    state.counters["peak_rss_growth_kib"] = static_cast<double>(max_rss_kib() - rss_before);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MigrateVersion2Database)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
