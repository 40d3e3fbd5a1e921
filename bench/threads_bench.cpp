// The full threading pass over 100,000 cached mails and the address-book
// rebuild from the same mails, with a second thread that keeps asking for the
// connection: both jobs must let it in between their chunks.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "core/blocking_side_jobs.h"
#include "core/runtime.h"
#include "mail_corpus.h"
#include "storage/db/contacts_rebuild.h"
#include "storage/db/threads.h"
#include "storage/open.h"
#include "storage/row_helpers.h"
#include "storage/sqlite.h"

namespace {

using namespace velta::storage;
using Clock = std::chrono::steady_clock;

const std::string kBenchKey(64, 'c');

void must(const velta::Result<>& r) {
    if (!r.ok()) throw std::runtime_error(r.error().text());
}

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// Corpus sender with a numbered local part, so the address book gets
// thousands of correspondents rather than the corpus's few hundred.
std::string numbered(const std::string& addr, unsigned n) {
    const auto at = addr.find('@');
    return addr.substr(0, at) + std::to_string(n) + addr.substr(at);
}

// Two accounts (four fifths and one fifth of the mail); a third of the mails
// start a conversation, the others answer one of the 40 mails before them
// with In-Reply-To, References and a "Re:" subject; conversations stop
// growing at a depth of 12. Mails in "Sent" carry
// recipients, the others a sender.
std::shared_ptr<Db> build_store(const std::filesystem::path& path, std::uint32_t mails) {
    DbOpenOptions o;
    o.key = kBenchKey;
    o.vec_extension = CORVANE_VEC0_SO;
    auto opened = db_open(path, o);
    if (!opened.ok()) throw std::runtime_error(opened.error().text());
    auto db = *opened;
    velta::bench::MailCorpus corpus;
    struct Head {
        std::string mid, refs, subject;
        int depth = 0;
    };
    std::vector<Head> heads(mails);
    must(db->with_connection([&](Connection& c) -> velta::Result<> {
        must(c.execute_batch(
            "BEGIN;"
            "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
            "smtp_security, created_at) VALUES ('acc-1', 'me@bench.example', 'h', 993, 'ssl', 'h', 465, 'ssl', 1),"
            "('acc-2', 'other@bench.example', 'h', 993, 'ssl', 'h', 465, 'ssl', 1);"
            "INSERT INTO folders_cache (account_id, json, updated_at) VALUES "
            "('acc-1', '[{\"name\":\"INBOX\",\"role\":\"inbox\"},{\"name\":\"Sent\",\"role\":\"sent\"},"
            "{\"name\":\"Archive\",\"role\":\"archive\"},{\"name\":\"Newsletters\",\"role\":\"\"}]', 1),"
            "('acc-2', '[{\"name\":\"INBOX\",\"role\":\"inbox\"},{\"name\":\"Sent\",\"role\":\"sent\"}]', 1);"));
        auto st = c.prepare(
            "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, from_addr, from_name, subject, "
            "received_at, in_reply_to, thread_refs, to_json, cc_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, ?11, ?12, ?13)");
        if (!st.ok()) throw std::runtime_error(st.error().text());
        for (std::uint32_t i = 0; i < mails; ++i) {
            const auto m = corpus.mail(i);
            std::mt19937 rng(i * 7919u + 3);
            Head& h = heads[i];
            h.mid = m.message_id;
            h.subject = m.subject;
            std::optional<std::string> reply_to, refs_json;
            if (i % 3 != 0 && i > 0) {
                // Answer an earlier mail of the same account.
                std::uint32_t j = i - 1 - rng() % std::min<std::uint32_t>(i, 40);
                while (j > 0 && (j % 5 == 0) != (i % 5 == 0)) --j;
                if ((j % 5 == 0) == (i % 5 == 0) && heads[j].depth < 12) {
                    const Head& p = heads[j];
                    reply_to = p.mid;
                    h.depth = p.depth + 1;
                    h.refs = p.refs.empty() ? json_text(p.mid) : p.refs + "," + json_text(p.mid);
                    refs_json = "[" + h.refs + "]";
                    h.subject = p.subject.starts_with("Re: ") ? p.subject : "Re: " + p.subject;
                }
            }
            const bool sent = m.folder == "Sent";
            std::optional<std::string> from_addr, from_name, to_json, cc_json;
            const std::string addr = numbered(m.from_addr, rng() % 20);
            if (sent) {
                from_addr = m.account == "acc-1" ? "me@bench.example" : "other@bench.example";
                to_json = fmt::format("[{{\"addr\":{},\"name\":{}}}]", json_text(addr), json_text(m.from_name));
                if (rng() % 4 == 0) {
                    const auto other = corpus.mail(rng() % mails);
                    cc_json = fmt::format("[{{\"addr\":{},\"name\":{}}}]", json_text(numbered(other.from_addr, rng() % 20)),
                                          json_text(other.from_name));
                }
            } else {
                from_addr = rng() % 50 == 0 ? "noreply@shop.example" : addr;
                from_name = m.from_name;
            }
            auto r = st->execute({fmt::format("{}:{}:{}", m.account, m.folder, m.uid), m.account, m.folder,
                                  static_cast<std::int64_t>(m.uid), h.mid, from_addr, from_name, h.subject, m.date,
                                  reply_to, refs_json, to_json, cc_json});
            if (!r.ok()) throw std::runtime_error(r.error().text());
        }
        must(c.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
        return velta::ok();
    }));
    return db;
}

// 100,000 mails; CORVANE_BENCH_THREAD_MAILS sets another count (a smaller
// store for profiling under valgrind).
std::uint32_t corpus_size() {
    const char* v = getenv("CORVANE_BENCH_THREAD_MAILS");
    return v && *v ? static_cast<std::uint32_t>(std::stoul(v)) : 100000;
}

// The store goes away at exit (the connection first): each run otherwise
// left about 85 MB behind in the temporary directory.
struct Store {
    std::unique_ptr<velta::bench::TempDir> dir;
    std::shared_ptr<Db> db;
};

Store& store() {
    static Store s = [] {
        Store out;
        out.dir = std::make_unique<velta::bench::TempDir>();
        out.db = build_store(out.dir->path / "velta-mails.sqlite", corpus_size());
        return out;
    }();
    return s;
}

// Keeps taking the connection lock while a job runs; the longest wait shows
// the longest stretch the job held it.
class LockProbe {
public:
    explicit LockProbe(Db& db) : db_(db), thread_([this] { run(); }) {}
    ~LockProbe() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double longest_wait_ms() const { return longest_ms_; }
    std::uint64_t acquisitions() const { return taken_; }

private:
    void run() {
        while (!done_) {
            const auto t0 = Clock::now();
            (void)db_.with_connection([](Connection&) { return velta::ok(); });
            longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ++taken_;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    Db& db_;
    std::atomic<bool> done_{false};
    double longest_ms_ = 0;
    std::uint64_t taken_ = 0;
    std::thread thread_;
};

// Fails the run when the probe got in fewer than twice or waited for more
// than half of the job: the job then held the lock for (nearly) its whole run.
// lock_released is 1 when the check held on every iteration.
void check_released(benchmark::State& state, const LockProbe& probe, double job_ms, std::string& failure) {
    state.counters["lock_taken_by_other_thread"] = static_cast<double>(probe.acquisitions());
    state.counters["longest_wait_ms"] = probe.longest_wait_ms();
    const bool released = probe.acquisitions() >= 2 && probe.longest_wait_ms() <= job_ms / 2;
    if (!state.counters.count("lock_released") || !released) state.counters["lock_released"] = released ? 1 : 0;
    if (!released)
        failure = fmt::format("the connection lock was held for the whole run (longest wait {:.0f} ms of {:.0f} ms, "
                              "taken {} times)",
                              probe.longest_wait_ms(), job_ms, probe.acquisitions());
}

// CPU time of every thread of the process: the pass hands work to other
// threads, which the benchmark's own CPU time leaves out.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_ThreadFullPass(benchmark::State& state) {
    Db& db = *store().db;
    // The application runs the pass on its runtime's blocking pool and hands
    // its per-mail work to more threads of that pool.
    velta::Runtime runtime(1);
    const velta::RunBeside beside = velta::run_beside_on(runtime.blocking_executor());
    std::uint64_t written = 0;
    double job_ms = 0, process_cpu = 0;
    std::string failure;
    for (auto _ : state) {
        state.PauseTiming();
        must(db.with_connection([](Connection& c) {
            return c.execute_batch("UPDATE emails_cache SET thread_id = NULL; DELETE FROM thread_names;");
        }));
        LockProbe probe(db);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const double cpu0 = process_cpu_seconds();
        written = 0;
        for (const char* account : {"acc-1", "acc-2"}) {
            std::unique_lock pass(db.threading_lock());
            auto n = db_assign_threads_full(db, account, beside);
            if (!n.ok()) failure = n.error().text();
            else written += *n;
        }
        job_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        process_cpu += process_cpu_seconds() - cpu0;
        state.PauseTiming();
        probe.stop();
        check_released(state, probe, job_ms, failure);
        state.ResumeTiming();
    }
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    // Per iteration, the lock probe's thread included (a few hundredths).
    state.counters["process_cpu_s"] = process_cpu / static_cast<double>(state.iterations());
    std::int64_t conversations = 0;
    must(db.with_connection([&](Connection& c) -> velta::Result<> {
        auto n = c.query_row("SELECT count(DISTINCT account_id || thread_id) FROM emails_cache", {},
                             col0_int64);
        if (!n.ok()) return n.error();
        conversations = *n;
        return velta::ok();
    }));
    state.counters["mails"] = corpus_size();
    state.counters["ids_written"] = static_cast<double>(written);
    state.counters["conversations"] = static_cast<double>(conversations);
}
BENCHMARK(BM_ThreadFullPass)->Unit(benchmark::kMillisecond)->Iterations(3);

// The grouping alone over the same rows in memory, on one core: how much of
// the full pass is the storage's.
void BM_AssignThreadIds(benchmark::State& state) {
    Db& db = *store().db;
    std::vector<std::vector<velta::mail::ThreadRow>> accounts;
    for (const char* account : {"acc-1", "acc-2"}) {
        auto rows = db.with_connection([&](Connection& c) {
            return c.query_all(fmt::format("SELECT {} FROM emails_cache WHERE account_id = ?1", kThreadRowColumns),
                               {std::string(account)}, thread_row_from_row);
        });
        if (!rows.ok()) {
            state.SkipWithError(rows.error().text().c_str());
            return;
        }
        accounts.push_back(std::move(*rows));
    }
    std::size_t named = 0;
    for (auto _ : state) {
        named = 0;
        for (const auto& rows : accounts) named += velta::mail::assign_thread_ids(rows).size();
        benchmark::DoNotOptimize(named);
    }
    state.counters["mails"] = static_cast<double>(named);
}
BENCHMARK(BM_AssignThreadIds)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RebuildContacts(benchmark::State& state) {
    Db& db = *store().db;
    std::int64_t contacts = 0;
    std::string failure;
    for (auto _ : state) {
        state.PauseTiming();
        must(db.with_connection([](Connection& c) { return c.execute_batch("DELETE FROM contacts;"); }));
        LockProbe probe(db);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        auto n = db_rebuild_contacts(db);
        const double job_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!n.ok()) failure = n.error().text();
        else contacts = *n;
        state.PauseTiming();
        probe.stop();
        check_released(state, probe, job_ms, failure);
        state.ResumeTiming();
    }
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.counters["mails"] = corpus_size();
    state.counters["contacts"] = static_cast<double>(contacts);
}
BENCHMARK(BM_RebuildContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
