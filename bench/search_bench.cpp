// Mail search on a generated mailbox (default 100k mails, three languages;
// CORVANE_BENCH_MAILS changes it): full-text indexing and embedding
// throughput with their peak memory, then search latency (p50/p95) for
// one-word, three-word and prefix queries, full text alone and merged with
// the vector search, and the open that gives an older file its prefix
// indexes; the same mails and queries through notmuch (a Maildir folder
// per account and folder, indexed by `notmuch new`, queried with `notmuch
// search`, the scoped class with `folder:`) for comparison.
// CORVANE_BENCH_NOTMUCH=0 skips notmuch; CORVANE_BENCH_NOTMUCH_KEEP keeps
// its indexed Maildir for the next run.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mail_corpus.h"
#include "core/blocking_side_jobs.h"
#include "search/embedding_indexer.h"
#include "storage/db/search_index.h"
#include "storage/db/search_query.h"
#include "storage/open.h"

namespace velta::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The value has to start with a decimal number, because std::stoul throws on anything else. It is
// read again on each call, and the first calls happen while the benchmarks are being registered,
// before main.
std::uint32_t corpus_size() {
    const char* v = std::getenv("CORVANE_BENCH_MAILS");
    return v ? static_cast<std::uint32_t>(std::stoul(v)) : 100000;
}
// Unset, empty or any other text means notmuch runs; just the exact value "0" turns it off.
bool with_notmuch() {
    const char* v = std::getenv("CORVANE_BENCH_NOTMUCH");
    return !v || std::string(v) != "0";
}

// Built on first use and shared by the cache fill, the Maildir and the query words, so both
// programs search the same mails with words taken from the same vocabulary.
const MailCorpus& corpus() {
    static MailCorpus c;
    return c;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Opens or creates the mailbox file in `dir`. The key is the same on each call, which is what lets
// the migration run and a kept mailbox open a file written earlier. A failure throws, so callers
// use the returned pointer without testing it.
std::shared_ptr<storage::Db> open_db(const fs::path& dir,
                                     std::function<void(const storage::OpenProgress&)> on_progress = {}) {
    storage::DbOpenOptions o;
    o.on_progress = std::move(on_progress);
    o.key = std::string(64, 'b');
    o.vec_extension = CORVANE_VEC0_SO;
    auto db = storage::db_open(dir / "velta-mails.sqlite", o);
    if (!db.ok()) throw std::runtime_error(db.error().text());
    if (const char* pragma = std::getenv("CORVANE_BENCH_PRAGMA"))
        (void)(*db)->with_connection([&](storage::Connection& c) { return c.execute_batch(pragma); });
    return *db;
}

// The cache rows of the corpus, 1000 per transaction (not timed: the
// catch-up batch below is what indexes them).
void fill_cache(storage::Db& db, std::uint32_t n) {
    (void)db.with_connection([&](storage::Connection& c) -> Result<> {
        // OR IGNORE leaves an account row that already exists as it is. The id is bound once and
        // also builds the address.
        for (const char* a : {"acc-1", "acc-2"})
            VELTA_TRY(c.execute("INSERT OR IGNORE INTO accounts (id, email, imap_host, imap_port, imap_security, "
                                "smtp_host, smtp_port, smtp_security, created_at) VALUES (?1, ?1 || '@x', 'h', 993, "
                                "'ssl', 'h', 465, 'ssl', 1)",
                                {a}));
        for (std::uint32_t start = 0; start < n; start += 1000) {
            // Each transaction prepares its own statement and covers at most 1000 mails: with n =
            // 2500 the batches are 0 to 999, 1000 to 1999 and 2000 to 2499.
            VELTA_TRY(storage::with_transaction(c, [&]() -> Result<> {
                VELTA_ASSIGN_OR_RETURN(
                    storage::Statement st,
                    c.prepare("INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_name, "
                              "from_addr, subject, received_at, body_text, body_html, body_cached_at, snippet) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?9, substr(?8, 1, 80))"));
                for (std::uint32_t i = start; i < std::min(n, start + 1000); ++i) {
                    const CorpusMail m = corpus().mail(i);
                    const std::string id = fmt::format("{}:{}:{}", m.account, m.folder, m.uid);
                    // Eleven values fill thirteen columns: the date goes into both received_at and
                    // body_cached_at, and the snippet is the first 80 characters of the subject,
                    // not of the body.
                    VELTA_TRY(st.execute({id, m.account, m.folder, m.uid, m.message_id, m.from_name, m.from_addr,
                                          m.subject, m.date, m.body_text, m.body_html}));
                }
                return ok();
            }));
        }
        return ok();
    });
}

// The scope of the scoped class: one account's folder (a Maildir folder
// of its own for notmuch, `folder:`).
constexpr const char* kScopeAccount = "acc-2";
// Ours gets this pair as the request's account and folder, notmuch as the path "acc-2/Archive", so
// both names must be spelled as the corpus spells them.
constexpr const char* kScopeFolder = "Archive";

// One query class in both programs' syntax. Where both lists are filled, equal positions hold the
// same query, which is what makes the two figures comparable.
struct Queries {
    std::string name;
    std::vector<std::string> ours;
    std::vector<std::string> notmuch;
};

// Words are picked by fixed rank formulas, with no random draw here. The order of the returned
// sets matters: callers take sets[0] as the one-word class to build the scoped one.
std::vector<Queries> query_sets() {
    const MailCorpus& c = corpus();
    Queries one{"one word", {}, {}}, three{"three words", {}, {}}, prefix{"prefix", {}, {}};
    for (int i = 0; i < 30; ++i) {
        const int l = i % 3;
        // The rank climbs by 53 while the language rotates: i = 0 takes rank 40 of language 0, i =
        // 1 rank 93 of language 1, i = 29 rank 1577 of language 2.
        const std::string& w = c.word(l, 40 + static_cast<std::size_t>(i) * 53);
        one.ours.push_back(w);
        one.notmuch.push_back(w);
        // All three words come from one language, at different ranks: i = 1 takes ranks 17, 41 and
        // 77 of language 1.
        std::string a = c.word(l, 10 + i * 7), b = c.word(l, 30 + i * 11), d = c.word(l, 60 + i * 17);
        three.ours.push_back(a + " " + b + " " + d);
        three.notmuch.push_back(a + " and " + b + " and " + d);
    }
    // The step of 37 leaves remainder 1 when divided by 3, so the language changes with each rank:
    // 100 is language 1, 137 language 2, 174 language 0. The loop ends on the number of prefixes
    // found, so the corpus must hold enough long words.
    for (std::size_t rank = 100; prefix.ours.size() < 30; rank += 37) {
        const std::string& w = c.word(static_cast<int>(rank % 3), rank);
        // With at least seven bytes in the word, a four-byte prefix leaves three or more bytes
        // open and is never the whole word.
        if (w.size() < 7) continue;
        const std::string p = w.substr(0, 4);
        // Ours gets the bare prefix, while notmuch needs the star to search by prefix.
        prefix.ours.push_back(p);
        prefix.notmuch.push_back(p + "*");
    }
    return {one, three, prefix};
}

struct Latency {
    double p50_ms = 0, p95_ms = 0;
    double hits = 0;  // mean number of hits
};

// Sorts its own copy and rounds to the nearest position. With 90 samples p50 is index 45 (0.5 * 89
// + 0.5) and p95 is index 85 (85.05 cut down). At least one sample is required, since size() - 1
// wraps around on an empty list. `hits` is passed through unchanged.
Latency percentiles(std::vector<double> ms, double hits) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.95), hits};
}

// The search command's second thread for the vector half: a thread of the
// blocking pool, as in the application.
const RunBeside& side_pool() {
    // The pool is declared before `beside`, which is built from its executor; statics are
    // destroyed in reverse order, so the pool outlives it.
    static asio::thread_pool pool(2);
    static const RunBeside beside = run_beside_on(pool.get_executor());
    return beside;
}

// Each round goes through the whole set before a query comes again; 30 queries in 3 rounds give 90
// samples. A failed search still adds its time, with no hits, to the means.
Latency run_ours(storage::Db& db, const std::vector<std::string>& queries, int rounds) {
    std::vector<double> samples;
    double hits = 0;
    for (int r = 0; r < rounds; ++r)
        for (const std::string& q : queries) {
            const auto t = Clock::now();
            // The 50 here corresponds to --limit=50 in the notmuch searches, so neither side is
            // asked for a longer list.
            auto res = storage::db_search_emails(db, SearchRequest{q, std::nullopt, std::nullopt, 50}, side_pool());
            samples.push_back(seconds_since(t) * 1000);
            if (res.ok()) hits += static_cast<double>(res->size());
        }
    return percentiles(samples, hits / static_cast<double>(samples.size()));
}

// Returns -1 when the pipe could not be opened, otherwise the wait status from pclose, which is
// not the plain exit code. Just standard output is captured, so a caller that cares about error
// output redirects it in `cmd`.
int run_command(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    // The output is read to its end even when nobody wants it; a command whose pipe filled up
    // would otherwise block.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    return pclose(p);
}

// Inside single quotes the shell leaves everything alone except the quote itself, which is written
// as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// The counter names are built from the prefix, so each call within one benchmark needs a prefix of
// its own; a repeated one would overwrite the earlier figures.
void report(benchmark::State& state, const std::string& prefix, const Latency& l) {
    state.counters[prefix + " p50 ms"] = l.p50_ms;
    state.counters[prefix + " p95 ms"] = l.p95_ms;
    state.counters[prefix + " hits"] = l.hits;
    std::fprintf(stderr, "%-40s p50 %8.2f ms  p95 %8.2f ms  mean hits %6.1f\n", prefix.c_str(), l.p50_ms, l.p95_ms,
                 l.hits);
}

// Full-text catch-up and embedding of n mails, with the peak memory each adds.
void BM_SearchIndexing(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        // Declared before the database so that the handle is released first and the folder goes
        // last.
        TempDir dir;
        auto db = open_db(dir.path);
        fill_cache(*db, n);
        // Taken after the fill, so the corpus, the open database and what the fill left in memory
        // belong to the baseline and not to the indexing figures.
        const long base = status_kib("VmRSS:");
        reset_peak();
        auto t = Clock::now();
        // The rate below divides all n mails by the time of this single call, so the call is
        // expected to work through the whole backlog.
        auto indexed = storage::db_search_index_batch(*db);
        const double fts_s = seconds_since(t);
        const long fts_peak = status_kib("VmHWM:") - base;
        if (!indexed.ok()) state.SkipWithError(indexed.error().text().c_str());
        // Without a second reset the embedding phase would report the full-text peak whenever that
        // was the higher one. The baseline stays the same, so memory still held from full-text
        // indexing counts in the embedding figure.
        reset_peak();
        t = Clock::now();
        // Takes batches of up to 256 until one comes back empty. An error ends the loop as well.
        for (;;) {
            auto pulled = search::index_queue_once(*db, 256);
            if (!pulled.ok() || *pulled == 0) break;
        }
        const double embed_s = seconds_since(t);
        const long embed_peak = status_kib("VmHWM:") - base;
        state.counters["fts mails/s"] = n / fts_s;
        state.counters["embed mails/s"] = n / embed_s;
        state.counters["fts peak MiB"] = static_cast<double>(fts_peak) / 1024;
        state.counters["embed peak MiB"] = static_cast<double>(embed_peak) / 1024;
        std::fprintf(stderr, "indexing %u mails: full text %.0f mails/s (peak +%.1f MiB), embeddings %.0f mails/s (peak +%.1f MiB)\n",
                     n, n / fts_s, static_cast<double>(fts_peak) / 1024, n / embed_s,
                     static_cast<double>(embed_peak) / 1024);
    }
}

// The open of a file whose full-text table predates its prefix indexes:
// the table is rebuilt from the cache, with the peak memory that adds.
void BM_SearchPrefixMigration(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        TempDir dir;
        {
            // The inner block releases this handle before the timed open, which therefore starts
            // on a file nobody in this function still holds.
            auto db = open_db(dir.path);
            fill_cache(*db, n);
            // Puts back a full-text table without the prefix option, fills it, and sets the schema
            // version to 5 last, so that the next open finds an older file. The table is
            // contentless: it stores no mail text that a rebuild could read back.
            auto reset = db->with_connection([](storage::Connection& c) {
                return c.execute_batch(
                    "DROP TABLE emails_fts; CREATE VIRTUAL TABLE emails_fts USING fts5(subject, body, from_text, "
                    "tokenize = 'unicode61 remove_diacritics 2', content = '', contentless_delete = 1);");
            });
            if (!reset.ok()) state.SkipWithError(reset.error().text().c_str());
            (void)storage::db_search_index_batch(*db);
            (void)db->with_connection(
                [](storage::Connection& c) { return c.execute_batch("PRAGMA user_version = 5;"); });
        }
        const long base = status_kib("VmRSS:");
        reset_peak();
        // `t` stays fixed as the start of the open, while `last` moves with each report; both
        // start equal, so the first gap runs from the start of the open.
        const auto t = Clock::now();
        // The longest the start-up screen goes without news, the open's
        // start and end included.
        auto last = t;
        double silence = 0;
        std::size_t reports = 0;
        // The five longest silences (length, end in seconds since the open, fraction reported then).
        std::vector<std::array<double, 3>> longest;
        // Adds the gap, sorts the longest first and drops the sixth, so the list never holds more
        // than five entries. The overall maximum is kept separately for the counter.
        auto note_gap = [&](double gap, double at, double fraction) {
            silence = std::max(silence, gap);
            longest.push_back({gap, at, fraction});
            std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
            if (longest.size() > 5) longest.pop_back();
        };
        // The callback refers to locals of this iteration. All of them are declared before `db`,
        // so they outlive the handle even if it holds on to the callback.
        auto db = open_db(dir.path, [&](const storage::OpenProgress& p) {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double>(now - last).count();
            const double at = std::chrono::duration<double>(now - t).count();
            if (std::getenv("CORVANE_BENCH_TRACE")) std::fprintf(stderr, "progress at %.3f s (+%.3f s)\n", at, gap);
            // A report without a fraction is noted as -1, which keeps it apart from a real 0 at
            // the start.
            note_gap(gap, at, p.fraction ? static_cast<double>(*p.fraction) : -1.0);
            // Uses the time read on entry, so what the callback itself spends on sorting and
            // printing counts towards the next gap.
            last = now;
            ++reports;
        });
        const double s = seconds_since(t);
        // Closes the last gap, from the final report to the return. If no report came at all, this
        // one gap is the whole open.
        note_gap(seconds_since(last), s, 2.0);  // 2: the open's return
        for (const auto& g : longest)
            std::fprintf(stderr, "  silence %.3f s ending at %.1f s (fraction %.4f)\n", g[0], g[1], g[2]);
        const long peak = status_kib("VmHWM:") - base;
        state.counters["migration s"] = s;
        state.counters["migration mails/s"] = n / s;
        state.counters["migration peak MiB"] = static_cast<double>(peak) / 1024;
        state.counters["migration longest silence s"] = silence;
        std::fprintf(stderr,
                     "prefix-index migration of %u mails: %.1f s, %.0f mails/s (peak +%.1f MiB), %zu progress "
                     "reports, longest silence %.2f s\n",
                     n, s, n / s, static_cast<double>(peak) / 1024, reports, silence);
    }
}

// CORVANE_BENCH_KEEP=<directory> keeps the indexed and embedded mailbox
// there and reuses it on the next run (merged figures only then).
void BM_SearchQueries(benchmark::State& state) {
    const std::uint32_t n = corpus_size();
    for (auto _ : state) {
        TempDir temp;
        const char* keep = std::getenv("CORVANE_BENCH_KEEP");
        const fs::path dir = keep ? fs::path(keep) : temp.path;
        // Must be decided before open_db, which creates the file. Its existence is the whole test,
        // so a kept folder has to come from a run that finished filling and embedding, with the
        // same number of mails.
        const bool reuse = keep && fs::exists(dir / "velta-mails.sqlite");
        if (keep) fs::create_directories(dir);
        auto db = open_db(dir);
        const auto sets = query_sets();
        if (!reuse) {
            fill_cache(*db, n);
            (void)storage::db_search_index_batch(*db);
            // The full-text figures have to be taken before the embedding loop below. They use the
            // same search call as the merged ones; what differs is that no vectors have been
            // stored yet.
            for (const auto& set : sets) report(state, "ours, full text, " + set.name, run_ours(*db, set.ours, 3));
            while (true) {
                auto pulled = search::index_queue_once(*db, 256);
                if (!pulled.ok() || *pulled == 0) break;
            }
        }
        // CORVANE_BENCH_QUERY_CLASS=<name> runs that merged class alone (for a profile).
        const char* only = std::getenv("CORVANE_BENCH_QUERY_CLASS");
        for (const auto& set : sets)
            if (!only || set.name == only) report(state, "ours, merged, " + set.name, run_ours(*db, set.ours, 3));
        // The scoped class is not part of `sets`, so it is matched by its own name. Any other name
        // ends the iteration here, after its merged class has run.
        if (only && std::string(only) != "one word, scoped") continue;
        // Same three rounds and sampling as run_ours, but with the account and folder filled in,
        // and a failed search marks the benchmark as failed.
        auto scoped = [&](const std::vector<std::string>& qs) {
            std::vector<double> samples;
            double hits = 0;
            for (int r = 0; r < 3; ++r)
                for (const std::string& q : qs) {
                    const auto t = Clock::now();
                    auto res = storage::db_search_emails(
                        *db, SearchRequest{q, std::string(kScopeAccount), std::string(kScopeFolder), 50}, side_pool());
                    samples.push_back(seconds_since(t) * 1000);
                    if (res.ok()) hits += static_cast<double>(res->size());
                    else state.SkipWithError(res.error().text().c_str());
                }
            return percentiles(samples, hits / static_cast<double>(samples.size()));
        };
        report(state, "ours, merged, one word, scoped", scoped(sets[0].ours));
    }
}

void BM_NotmuchReference(benchmark::State& state) {
    if (!with_notmuch()) {
        state.SkipWithError("CORVANE_BENCH_NOTMUCH=0");
        return;
    }
    const std::uint32_t n = corpus_size();
    for (auto _ : state) {
        TempDir temp;
        // CORVANE_BENCH_NOTMUCH_KEEP=<directory> keeps the Maildir and its
        // index there and reuses them (`notmuch new` takes minutes at 100k).
        const char* keep = std::getenv("CORVANE_BENCH_NOTMUCH_KEEP");
        const fs::path base = keep ? fs::path(keep) : temp.path;
        // The marker file is written after `notmuch new` has returned, so an interrupted build is
        // not reused. Its content is not compared, so a kept folder goes with one value of
        // CORVANE_BENCH_MAILS.
        const bool reuse = keep && fs::exists(base / "indexed");
        // One Maildir folder per account and folder, as the cache keeps them.
        const fs::path maildir = base / "mail";
        for (std::uint32_t i = 0; i < n && !reuse; ++i) {
            const CorpusMail m = corpus().mail(i);
            const fs::path folder = maildir / m.account / m.folder;
            // A Maildir folder needs all three subfolders; `cur` stands for the set, so they are
            // created once per folder and not for each mail.
            if (!fs::exists(folder / "cur"))
                for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(folder / sub);
            // The index makes the name unique, and the suffix ":2,S" is the Maildir flag for a
            // mail already seen. Binary mode keeps the line ends as written.
            std::ofstream out(folder / "cur" / fmt::format("{}.bench:2,S", i), std::ios::binary);
            // The HTML body is preferred and the plain one used otherwise, so each mail must have
            // at least one. The Date header is the same for all mails.
            out << "From: " << m.from_name << " <" << m.from_addr << ">\r\nTo: me@example.org\r\nSubject: " << m.subject
                << "\r\nMessage-ID: " << m.message_id << "\r\nDate: Thu, 01 Jan 2024 00:00:00 +0000\r\nMIME-Version: "
                << "1.0\r\nContent-Type: " << (m.body_html ? "text/html" : "text/plain")
                << "; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                << (m.body_html ? *m.body_html : *m.body_text) << "\r\n";
        }
        const fs::path config = base / "notmuch-config";
        // Written on each run, reused index or not. Empty tags give new mails no tag, and empty
        // exclude_tags keep searches from hiding any. The temporary stream closes at the end of
        // the statement, so the file is complete before notmuch reads it.
        std::ofstream(config) << "[database]\npath=" << maildir.string() << "\n[user]\nname=Bench\nprimary_email=me@example.org\n"
                              << "[new]\ntags=\n[search]\nexclude_tags=\n";
        const std::string nm = "notmuch --config=" + shell_quote(config.string());
        auto t = Clock::now();
        if (!reuse) {
            run_command(nm + " new --quiet 2>&1");
            const double new_s = seconds_since(t);
            state.counters["notmuch new mails/s"] = n / new_s;
            std::fprintf(stderr, "notmuch new: %u mails in %.1f s, %.0f mails/s\n", n, new_s, n / new_s);
            if (keep) std::ofstream(base / "indexed") << n << "\n";
        }
        std::vector<double> spawn;
        // Each notmuch search pays for starting a process, which ours does not. These 20 cheap
        // counts show how much of the later latencies is that start.
        for (int i = 0; i < 20; ++i) {
            t = Clock::now();
            run_command(nm + " count '*' >/dev/null 2>&1");
            spawn.push_back(seconds_since(t) * 1000);
        }
        report(state, "notmuch, process start and count", percentiles(spawn, 0));
        auto sets = query_sets();
        // Ours stays empty, since this loop reads the notmuch list alone. A query looks like
        // folder:"acc-2/Archive" and word.
        Queries scoped{"one word, scoped", {}, {}};
        for (const std::string& q : sets[0].notmuch)
            scoped.notmuch.push_back(fmt::format("folder:\"{}/{}\" and {}", kScopeAccount, kScopeFolder, q));
        sets.push_back(std::move(scoped));
        for (const auto& set : sets) {
            std::vector<double> samples;
            double hits = 0;
            for (int r = 0; r < 3; ++r)
                for (const std::string& q : set.notmuch) {
                    std::string out;
                    t = Clock::now();
                    // The two dashes end the options, so a query is never read as one. With
                    // --output=messages each hit is one line, which is why counting newlines gives
                    // the hits.
                    run_command(nm + " search --output=messages --limit=50 -- " + shell_quote(q) + " 2>/dev/null", &out);
                    samples.push_back(seconds_since(t) * 1000);
                    hits += static_cast<double>(std::count(out.begin(), out.end(), '\n'));
                }
            report(state, "notmuch, " + set.name, percentiles(samples, hits / static_cast<double>(samples.size())));
        }
    }
}

// The second size is fixed at registration, so the variable must be set before the program starts.
// One iteration is enough, as each run handles thousands of mails.
BENCHMARK(BM_SearchIndexing)->Arg(10000)->Arg(corpus_size())->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchQueries)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchPrefixMigration)->Arg(20000)->Arg(corpus_size())->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NotmuchReference)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velta::bench
