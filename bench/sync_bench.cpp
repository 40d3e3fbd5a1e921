// Settings sync, ours beside its anchor in one run: the local half of a run
// over 10,000 unchanged items against the compact writer and SHA-256 over
// the same values; applying a pulled page of 400 items against the same
// database writes issued directly; sealing a key envelope against scrypt
// alone with the same cost.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/memory_credential_store.h"
#include "json/convert.h"
#include "json/parse.h"
#include "json/writer.h"
#include "records/sync.h"
#include "storage/db/accounts.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "storage/open.h"
#include "sync/content_hash.h"
#include "sync/local_items.h"
#include "sync/run/apply_item.h"
#include "sync/run/sealed_element.h"
#include "sync/run/sync_keys.h"
#include "sync/sync_state.h"
#include "veltatransfer/envelope/key_envelope.h"

namespace {

using namespace velta;
namespace fs = std::filesystem;

// Builds one throwaway encrypted database that every benchmark here except the two key envelope
// ones works on, together with a sync state that matches it. The local half reads the database and
// compares it with that state, while the apply benchmarks write to it. Those writes stay for the
// rest of the process, so registration order matters: the local half runs first, on the rows
// exactly as the constructor left them. Each anchor repeats the core cost of the benchmark
// registered just before it, and the gap between the two is the sync code's own share.
struct SyncBenchProfile {
    fs::path dir;
    std::shared_ptr<storage::Db> db;
    State state;                       // every collected item known, unchanged
    std::vector<sync::SyncItem> items;  // the same values, for the anchor

    SyncBenchProfile() {
        dir = fs::temp_directory_path() / fmt::format("corvane-bench-sync-{}", getpid());
        // Process ids are reused, so a directory left by a run that ended early could carry old
        // rows into this one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        storage::DbOpenOptions o;
        o.key = std::string(64, '5');
        o.vec_extension = CORVANE_VEC0_SO;
        auto opened = storage::db_open(dir / "db.sqlite", o);
        if (!opened.ok()) throw std::runtime_error(opened.error().text());
        db = *opened;
        for (int a = 0; a < 20; ++a) {
            Account acc;
            acc.id = fmt::format("acct-{}", a);
            acc.email = fmt::format("user{}@bench.example", a);
            acc.imap_host = "imap.bench.example";
            acc.smtp_host = "smtp.bench.example";
            acc.created_at = a;
            (void)storage::db_upsert_account(*db, acc);
            (void)storage::db_save_signature(*db, {fmt::format("sig-{}", a), acc.id, "Signature",
                                                   std::string(300, 'x'), true, a});
        }
        (void)storage::db_set_setting(*db, "prefs", R"({"theme":"dark","blockedSenders":["a@b.c"],"linkConfirm":true})");
        for (int i = 0; i < 5000; ++i) {
            const std::string msg = fmt::format("<m{}@bench.example>", i);
            (void)storage::db_save_model_example(
                *db, "category:acct-" + std::to_string(i % 20) + ":" + msg,
                *json::parse(R"({"kind":"category","account":"acct-)" + std::to_string(i % 20) +
                             R"(","messageId":")" + msg + R"(","category":"primary"})"));
        }
        for (int i = 0; i < 4000; ++i)
            (void)storage::db_set_sender_category_sync(*db, fmt::format("sender{}@bench.example", i),
                                                       std::string(i % 2 ? "promotions" : "newsletters"));
        // Has to follow all the writes above: a row added later would be missing from both the
        // state and the anchor's values.
        items = *sync::sync_collect_items(*db);
        // The hash comes from the same function the local half calls, which is what makes an
        // untouched item compare equal there. That comparison looks at nothing else in the entry.
        for (const auto& i : items)
            state.items[sync::sync_item_key(i.collection, i.id)] = Known{"id", sync::sync_content_hash(i.data), 1};
    }
    ~SyncBenchProfile() {
        // Members are destroyed only after this body, so the connection is let go by hand before
        // its files are deleted. The error_code overload reports a failed removal without throwing
        // out of the destructor.
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

SyncBenchProfile& sync_bench_profile() {
    // Built on the first call, which each benchmark makes ahead of its loop, so filling the
    // database is never timed.
    static SyncBenchProfile p;
    return p;
}

void BM_SyncLocalHalfUnchanged(benchmark::State& st) {
    auto& p = sync_bench_profile();
    for (auto _ : st) {
        // Collected afresh in each iteration so that reading the database is part of the
        // measurement; the anchor walks the stored items instead.
        auto items = sync::sync_collect_items(*p.db);
        std::size_t changed = 0;
        for (const auto& i : *items) {
            const auto known = p.state.items.find(sync::sync_item_key(i.collection, i.id));
            // An item with no entry in the state counts as changed, just like one whose hash
            // differs.
            if (known == p.state.items.end() || known->second.hash != sync::sync_content_hash(i.data)) ++changed;
        }
        auto local = sync::sync_local_item_keys(*p.db);
        benchmark::DoNotOptimize(changed);
        benchmark::DoNotOptimize(local);
    }
    st.counters["items"] = static_cast<double>(p.items.size());
}
// A fixed count skips the library's search for a suitable number of iterations.
BENCHMARK(BM_SyncLocalHalfUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SyncLocalHalfAnchorWriterSha(benchmark::State& st) {
    auto& p = sync_bench_profile();
    for (auto _ : st) {
        std::size_t bytes = 0;
        for (const auto& i : p.items) {
            const std::string text = json::to_text(i.data);
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
            // Folding one digest byte into a result that is kept stops the compiler from dropping
            // the hashing. The sum is not a size.
            bytes += digest[0];
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SyncLocalHalfAnchorWriterSha)->Unit(benchmark::kMillisecond)->Iterations(5);

struct SyncBenchPage {
    sync::SyncKeys keys;
    std::vector<SyncItemOut> page;
    SyncBenchPage() {
        keys.key_id = "0123456789abcdef";
        // Fixed, repeatable keys with no byte in common: one runs from 0 to 31, the other from 255
        // down to 224.
        for (std::size_t i = 0; i < 32; ++i) {
            keys.encryption_key[i] = static_cast<std::uint8_t>(i);
            keys.identifier_key[i] = static_cast<std::uint8_t>(255 - i);
        }
        for (int i = 0; i < 400; ++i) {
            const std::string id = fmt::format("pulled{}@bench.example", i);
            const std::string plain = R"({"collection":"senders","id":")" + id + R"(","data":{"category":"primary"}})";
            auto sealed = sync::sync_seal_element(
                keys, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
            // The element id is derived with the same keys that the apply benchmark later passes
            // in, and the items are numbered 1 to 400.
            page.push_back({"senders", sync::sync_element_id(keys, "senders", id), i + 1, *sealed, false});
        }
    }
};

void BM_SyncApplyPage400(benchmark::State& st) {
    auto& p = sync_bench_profile();
    static SyncBenchPage page;
    std::atomic<bool> retrain{false};
    // An account item's secrets go to a keyring in memory: the store's writes are measured.
    MemoryCredentialStore store;
    for (auto _ : st) {
        st.PauseTiming();
        // Applying gets the state as a mutable argument, so each iteration starts from a fresh
        // copy, made off the clock. The database is not reset: later iterations meet the rows of
        // the earlier ones.
        State state = p.state;
        st.ResumeTiming();
        SyncReport report;
        // Built from this iteration's copy and while the clock runs, so its cost counts towards
        // the page.
        sync::KnownItemIds ids(state);
        for (const auto& item : page.page)
            (void)sync::sync_apply_remote_item(*p.db, store, page.keys, state, ids, item, report, retrain);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_SyncApplyPage400)->Unit(benchmark::kMillisecond)->Iterations(5);

// Writes the same 400 senders with the same category as the pulled page, leaving out unsealing,
// parsing and sync bookkeeping.
void BM_SyncApplyPage400AnchorDirectWrites(benchmark::State& st) {
    auto& p = sync_bench_profile();
    for (auto _ : st) {
        for (int i = 0; i < 400; ++i)
            (void)storage::db_set_sender_category_sync(*p.db, fmt::format("pulled{}@bench.example", i),
                                                       std::string("primary"));
    }
}
BENCHMARK(BM_SyncApplyPage400AnchorDirectWrites)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SyncKeyEnvelopeSeal(benchmark::State& st) {
    const std::vector<std::uint8_t> payload(2048, 7);
    for (auto _ : st) {
        auto sealed = transfer::key_envelope_seal(payload, "correct horse battery staple", "acct-bench");
        benchmark::DoNotOptimize(sealed);
    }
}
BENCHMARK(BM_SyncKeyEnvelopeSeal)->Unit(benchmark::kMillisecond)->Iterations(5);

// What `openssl kdf ... SCRYPT` runs, in process: the same KDF and cost.
void BM_SyncKeyEnvelopeAnchorScrypt(benchmark::State& st) {
    const std::string password = "correct horse battery staple";
    // 16 characters followed by the account name given to the sealing benchmark, 26 bytes in all.
    const std::string salt = "0123456789abcdefacct-bench";
    unsigned char key[32];
    for (auto _ : st) {
        // With N = 65536 and r = 8, scrypt needs about 128 * N * r = 64 MiB. That is above
        // OpenSSL's default limit of 32 MiB, so a higher one must be passed or the call fails
        // without deriving a key.
        EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                       salt.size(), 65536, 8, 1, 600ull * 1024 * 1024, key, sizeof key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_SyncKeyEnvelopeAnchorScrypt)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
