// Remote images and their tokens against their anchors, each pair in one
// run: a refill's client work for 40 tokens (blinding, then unblinding and
// verifying what a local issuer signed) at 2048 and 4096 bits against
// OpenSSL's RSASSA-PSS verification of the same size; cache_remote_images
// over 100 cached images of 10 KiB to 2 MiB against a plain loop of
// db_get_cached_image plus base64 over the same rows; clear_email_cache on
// a store of 100,000 cached mails beside VACUUM through a raw connection on
// a copy of the same file, with the longest wait a concurrent cache_stats saw.

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "api/remote_images.h"
#include "api/tokens/blind_rsa.h"
#include "api/tokens/image_token.h"
#include "bench_support.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/random.h"
#include "core/runtime.h"
#include "core/sha256_hex.h"
#include "http/curl_engine.h"
#include "storage/db/cache_stats.h"
#include "storage/db/image_cache.h"
#include "storage/db/jobs.h"
#include "storage/open.h"

namespace velta::bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A local token issuer: the OpenSSL key, its modulus and private exponent as plain numbers for
// sign_raw, and the client's form of the public key. It frees the raw pointers in its destructor,
// so it must not be copied; issuer() hands out references.
struct IssuerFixture {
    EVP_PKEY* pkey = nullptr;
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    std::size_t bytes = 0;
    // Stays empty if the client code refuses the public key, which the refill benchmark checks
    // before its loop.
    std::optional<api::IssuerKey> key;

    explicit IssuerFixture(int bits) {
        // An RSA-PSS key carries its hash, mask function and minimum salt length inside it.
        // Signing and verifying with it later pick these up without being told again. The salt of
        // 48 bytes equals the length of a SHA-384 hash.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
        EVP_PKEY_CTX_set_rsa_pss_keygen_md(ctx, EVP_sha384());
        EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(ctx, EVP_sha384());
        EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(ctx, 48);
        EVP_PKEY_keygen(ctx, &pkey);
        EVP_PKEY_CTX_free(ctx);
        // OpenSSL allocates the number when the pointer passed in is null, so both members have to
        // start as null, and this object then owns the results.
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
        // The modulus width in bytes is also the length of every signature: 256 at 2048 bits, 512
        // at 4096.
        bytes = static_cast<std::size_t>(BN_num_bytes(n));
        unsigned char* der = nullptr;
        // With a null output pointer, the encoder allocates the buffer itself; it is copied and
        // then released with OpenSSL's own free.
        const int len = i2d_PUBKEY(pkey, &der);
        Bytes spki(der, der + len);
        OPENSSL_free(der);
        auto rewrapped = api::rewrap_pss_public_key(spki);
        if (auto* k = std::get_if<api::IssuerKey>(&rewrapped)) key.emplace(std::move(*k));
    }
    ~IssuerFixture() {
        BN_free(n);
        // The private exponent is wiped before its memory is released, which the public modulus
        // does not need.
        BN_clear_free(d);
        EVP_PKEY_free(pkey);
    }
    // The bare RSA private operation, m to the power d modulo n, with no hashing or padding,
    // because the client has already encoded and blinded the message. In small numbers, with n 33,
    // d 7 and public exponent 3, the message 2 gives 29, and 29 cubed modulo 33 is 2 again.
    Bytes sign_raw(const Bytes& m) const {
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* x = BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
        BIGNUM* s = BN_new();
        BN_mod_exp(s, x, d, n, ctx);
        Bytes out(bytes);
        // Pads on the left to the full modulus width. Without it, a result with a leading zero
        // byte, about one in 256, would come out short.
        BN_bn2binpad(s, out.data(), static_cast<int>(out.size()));
        BN_free(s);
        BN_free(x);
        BN_CTX_free(ctx);
        return out;
    }
};

// Generating a key is slow and the library may call a benchmark function several times, so each
// size is made once and kept. The map owns the fixtures through pointers, so a returned reference
// stays valid when other sizes are added. There is no lock, so calls must come from one thread.
const IssuerFixture& issuer(int bits) {
    static std::map<int, std::unique_ptr<IssuerFixture>> keys;
    auto& slot = keys[bits];
    if (!slot) slot = std::make_unique<IssuerFixture>(bits);
    return *slot;
}

// The client's share of one refill of 40: blind every message, then
// unblind and verify every answer; the issuer's signing is left out.
void BM_TokenRefillClientWork(benchmark::State& state) {
    const IssuerFixture& f = issuer(static_cast<int>(state.range(0)));
    if (!f.key) {
        state.SkipWithError("issuer key not accepted");
        return;
    }
    const auto random = api::system_random_fill();
    for (auto _ : state) {
        // Kept for the whole round, because finalize needs the very message that was blinded and
        // it is rebuilt from the nonce below.
        std::vector<api::TokenNonce> nonces(40);
        std::vector<std::vector<std::uint8_t>> messages;
        for (auto& nonce : nonces) {
            (void)fill_random(nonce);
            messages.push_back(api::token_message(1765756800, nonce));
        }
        auto blinded = api::blind_batch(*f.key, messages, random);
        // std::get throws if blinding returned an error, so the loop goes on with a real batch or
        // not at all.
        std::vector<api::Blinded> batch = std::move(std::get<std::vector<api::Blinded>>(blinded));
        state.PauseTiming();
        std::vector<Bytes> signed_back;
        // The answers keep the order of the batch. Index i must pick the matching nonce, signature
        // and inverse below, since an inverse from another token would not unblind this one.
        for (const auto& b : batch) signed_back.push_back(f.sign_raw(b.blinded_message));
        state.ResumeTiming();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            auto sig = api::finalize(*f.key, api::token_message(1765756800, nonces[i]), signed_back[i], batch[i].inverse);
            // Anything but bytes means the signature was refused, and timing refused tokens would
            // say nothing about a refill.
            if (!std::holds_alternative<Bytes>(sig)) state.SkipWithError("a signature did not verify");
            benchmark::DoNotOptimize(sig);
        }
    }
    // Counted in tokens, so the rate compares directly with single verifications.
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_TokenRefillClientWork)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// The anchor: one RSASSA-PSS verification of the same size by OpenSSL.
void BM_OpenSslPssVerify(benchmark::State& state) {
    const IssuerFixture& f = issuer(static_cast<int>(state.range(0)));
    const Bytes message(60, 7);
    Bytes sig(f.bytes);
    {
        // Signs once before the loop, so the timed part is verification alone. The key context
        // comes out of the digest context and is freed with it.
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* p = nullptr;
        EVP_DigestSignInit(md, &p, EVP_sha384(), nullptr, f.pkey);
        // Goes in as the buffer's capacity and comes out as the length written. An RSA signature
        // fills the whole modulus width, so the buffer needs no trimming.
        std::size_t len = sig.size();
        EVP_DigestSign(md, sig.data(), &len, message.data(), message.size());
        EVP_MD_CTX_free(md);
    }
    for (auto _ : state) {
        // A new context each round, so the setup is part of every verification's time.
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* p = nullptr;
        EVP_DigestVerifyInit(md, &p, EVP_sha384(), nullptr, f.pkey);
        // 1 alone means a good signature; a mismatch gives 0 and other failures may give other
        // values, so the check compares with 1.
        const int ok = EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size());
        EVP_MD_CTX_free(md);
        if (ok != 1) state.SkipWithError("verification failed");
    }
}
// Reported per single verification and in microseconds, while the refill covers 40 tokens in
// milliseconds. A verification of 50 microseconds would thus stand for 2 ms of a refill.
BENCHMARK(BM_OpenSslPssVerify)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

std::shared_ptr<storage::Db> open_store(const fs::path& path) {
    storage::DbOpenOptions o;
    // BM_RawVacuumCopy100k opens a copy of such a file by hand and must use the same 64
    // characters.
    o.key = std::string(64, 'c');
    o.vec_extension = CORVANE_VEC0_SO;
    auto opened = storage::db_open(path, o);
    if (!opened.ok()) throw std::runtime_error(opened.error().text());
    return *opened;
}

struct CachedImages {
    TempDir dir;
    // This initializer uses dir, so dir has to stay declared above it.
    std::shared_ptr<storage::Db> db = open_store(dir.path / "images.sqlite");
    std::vector<std::string> urls;
    CachedImages() {
        // 10 KiB to 2 MiB, spread evenly.
        for (int i = 0; i < 100; ++i) {
            // Multiplying before dividing makes the last size exact: image 0 has 10,240 bytes,
            // image 1 has 31,319 and image 99 exactly 2 MiB. Dividing first would lose a little on
            // every step.
            const std::size_t size = 10 * 1024 + static_cast<std::size_t>(i) * (2 * 1024 * 1024 - 10 * 1024) / 99;
            urls.push_back(fmt::format("https://img{}.example/p.png", i));
            Bytes bytes(size, static_cast<std::uint8_t>(i));
            bytes[0] = 0x89;
            (void)storage::db_put_cached_image(*db, sha256_hex(urls.back()), urls.back(), "image/png", bytes, i);
        }
    }
};

void BM_CacheRemoteImagesAllCached(benchmark::State& state) {
    CachedImages store;
    Runtime rt(2, 4);
    http::Environment env;
    env.engine = http::Engine::create(rt.executor());
    env.blocking = rt.blocking_executor();
    auto built = api::build_image_fetcher(env, api::RemoteImageSource{});
    // Refers into the built variant, which must therefore stay in scope as long as the fetcher is
    // used.
    const net::Fetcher& fetcher = std::get<net::Fetcher>(built);
    storage::SvgRenderGate gate;
    // The whole set (about 100 MiB) in one call, beyond the 64 MiB a real call stops at, to
    // compare with the loop over the same rows.
    api::RemoteImagesCall call{store.db, rt.blocking_executor(), gate, fetcher, system_clock(), std::nullopt,
                               std::nullopt, std::numeric_limits<std::uint64_t>::max()};
    for (auto _ : state) {
        auto got = asio::co_spawn(rt.executor(), api::cache_remote_images(call, store.urls), asio::use_future).get();
        // All 100 rows were stored beforehand, so a smaller result means the time is not that of a
        // full cached set.
        if (got.images.size() != 100) state.SkipWithError("a cached image was missed");
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_CacheRemoteImagesAllCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedImageRowsLoop(benchmark::State& state) {
    CachedImages store;
    for (auto _ : state) {
        // Holds all the encoded images at once until the round ends, about 134 MiB of text for the
        // 100 MiB of pictures.
        std::vector<std::string> uris;
        for (const auto& url : store.urls) {
            // Rows are keyed by the hash of the URL, as CachedImages stored them, so hashing is
            // part of each lookup's cost.
            auto row = storage::db_get_cached_image(*store.db, sha256_hex(url));
            if (row) uris.push_back("data:" + row->mime + ";base64," + base64_encode(row->bytes));
        }
        benchmark::DoNotOptimize(uris);
    }
}
BENCHMARK(BM_CachedImageRowsLoop)->Unit(benchmark::kMillisecond);

// 100,000 cached IMAP mails of about 1.5 KiB, a few with their search rows.
void fill_mail_store(storage::Db& db) {
    auto filled = db.with_connection([](storage::Connection& c) -> Result<> {
        // The account comes first because every mail row names it by the id 'imap'.
        VELTA_TRY(c.execute_batch("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
                                  "smtp_port, smtp_security, created_at) VALUES ('imap', 'me@example.org', "
                                  "'imap.example.org', 993, 'ssl', 'smtp.example.org', 465, 'ssl', 1);"));
        // One transaction around all the rows; otherwise each of the 100,000 inserts would commit
        // by itself and the filling would take far longer.
        VELTA_TRY(c.execute_batch("BEGIN"));
        const std::string body(1500, 'w');
        for (int i = 0; i < 100000; ++i) {
            // The values are bound in order: an id such as imap:INBOX:7, the uid, the subject and
            // the shared body.
            VELTA_TRY(c.execute("INSERT INTO emails_cache (id, account_id, folder, uid, subject, body_text, body_cached_at) "
                                "VALUES (?1, 'imap', 'INBOX', ?2, ?3, ?4, 1)",
                                {fmt::format("imap:INBOX:{}", i), i, fmt::format("Sujet {}", i), body}));
        }
        // The commit's own result becomes the result of the whole filling, so a failure at the
        // very end is thrown below as well.
        return c.execute_batch("COMMIT");
    });
    if (!filled.ok()) throw std::runtime_error(filled.error().text());
}

// Whether the clearing job succeeded: a future needs a value it can default.
Task<bool> clear_succeeded(BlockingExecutor pool, std::shared_ptr<storage::Db> db) {
    // Both arguments are moved into the job, so it holds its own share of the database while it
    // runs.
    auto job = storage::clear_cache_job(std::move(pool), std::move(db));
    auto cleared = co_await std::move(job);
    co_return cleared.ok();
}

void BM_ClearEmailCache100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        auto db = open_store(dir.path / "mails.sqlite");
        fill_mail_store(*db);
        Runtime rt(2, 4);
        std::atomic<bool> done{false};
        std::atomic<long long> longest_us{0};
        // Starts before the clock resumes, so waits from the very beginning of the clearing are
        // seen. It asks for the statistics over and over with 5 ms between, and keeps the longest
        // time one call took.
        std::thread watcher([&] {
            while (!done) {
                const auto t0 = std::chrono::steady_clock::now();
                (void)storage::db_cache_stats(*db);
                const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
                // Only this thread writes the value, so comparing and then storing cannot lose an
                // update; it is atomic for the read after the join.
                if (waited > longest_us) longest_us = waited;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        state.ResumeTiming();
        const bool cleared = asio::co_spawn(rt.executor(), clear_succeeded(rt.blocking_executor(), db), asio::use_future).get();
        // The clock stops before the join, so the watcher's last call and sleep are not charged to
        // the clearing.
        state.PauseTiming();
        done = true;
        // The watcher uses the database and both atomics by reference, so it has to end before
        // they leave scope. Destroying a thread that was not joined would also end the process.
        watcher.join();
        if (!cleared) state.SkipWithError("clearing failed");
        // Converts microseconds to milliseconds, so 12,500 is shown as 12.5.
        state.counters["stats_longest_wait_ms"] = static_cast<double>(longest_us.load()) / 1000.0;
        // The library stops the clock itself after the last round and expects it to be running at
        // that point.
        state.ResumeTiming();
    }
}
// A single round, since each one has to fill a new store with 100,000 mails before it can clear
// it.
BENCHMARK(BM_ClearEmailCache100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: VACUUM alone through a bare SQLCipher connection on a copy of
// the same file, after the same deletion.
void BM_RawVacuumCopy100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        {
            // The inner scope gives up this handle before the file is copied, so the copy is not
            // taken from a store still in use here.
            auto db = open_store(dir.path / "mails.sqlite");
            fill_mail_store(*db);
            (void)storage::db_clear_mail_cache(*db);
        }
        fs::copy_file(dir.path / "mails.sqlite", dir.path / "copy.sqlite");
        sqlite3* raw = nullptr;
        sqlite3_open((dir.path / "copy.sqlite").c_str(), &raw);
        // SQLCipher wants the key before anything touches the file. The x'...' form passes 64 hex
        // digits as the 32 key bytes directly, with no passphrase derivation.
        sqlite3_exec(raw, fmt::format("PRAGMA key = \"x'{}'\";", std::string(64, 'c')).c_str(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
        // Setting the key does not check it; the file is first read here, so a key that does not
        // fit shows up as a failed VACUUM.
        const int rc = sqlite3_exec(raw, "VACUUM;", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // The connection is closed while the clock is stopped and before the temporary directory
        // goes out of scope.
        sqlite3_close(raw);
        if (rc != SQLITE_OK) state.SkipWithError("VACUUM failed");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawVacuumCopy100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velta::bench
