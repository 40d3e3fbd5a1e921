// Bridged mail against its anchors, each pair in one run: the whole sanitiser
// on a 5 MB body with 10,000 cid references and on 1 MB of 100,000 unclosed
// "<script" openings, beside a bare gumbo parse of the same text (the parser
// pass alone); and a 25 MB attachment decoded once and served in 64 KiB
// base64 pieces, beside one base64 decode and encode of the same bytes; the
// "thread" answer of a 10,000-message conversation (query and JSON text),
// beside a bare SELECT of the same rows.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bridge/bridged_html.h"
#include "core/base64.h"
#include "json/convert.h"
#include "json/writer.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/thread_queries.h"
#include "storage/open.h"
#include "storage/sqlite.h"

namespace {

using velta::Attachment;

std::vector<Attachment> bench_inline_images() {
    std::vector<Attachment> out;
    for (int i = 0; i < 100; ++i) {
        Attachment a;
        a.name = "img" + std::to_string(i) + ".png";
        a.mime = "image/png";
        a.content_id = "<img" + std::to_string(i) + "@bench>";
        a.content_base64 = std::string(96, 'A');
        out.push_back(std::move(a));
    }
    return out;
}

// Newsletter-like markup: tables, styled paragraphs, links, and 10,000 inline
// images among them, to 5 MB.
std::string bench_cid_body() {
    std::string html = "<!DOCTYPE html><html><head><style>p{margin:0}td{padding:4px}</style></head><body><table>";
    int n = 0;
    while (html.size() < 5 * 1000 * 1000) {
        html += "<tr><td style=\"color:#333;font:14px Arial\"><p>Bonjour, voici les nouvelles de la semaine ";
        html += std::to_string(n);
        html += " avec un <a href=\"https://exemple.fr/article/";
        html += std::to_string(n);
        html += "\">lien</a>.</p>";
        if (n < 10000) html += "<img src=\"cid:img" + std::to_string(n % 100) + "@bench\" alt=\"\" width=\"20\">";
        html += std::string(300, 'x');
        html += "</td></tr>";
        ++n;
    }
    return html + "</table></body></html>";
}

std::string bench_unclosed_scripts() {
    std::string html;
    for (int i = 0; i < 100000; ++i) html += "<script";
    html.append(1000 * 1000 - html.size(), 'x');
    return html;
}

void bench_gumbo(benchmark::State& state, const std::string& html) {
    for (auto _ : state) {
        GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        benchmark::DoNotOptimize(out->root);
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BridgeSanitizeCid(benchmark::State& state) {
    static const std::string html = bench_cid_body();
    static const std::vector<Attachment> images = bench_inline_images();
    std::size_t out_size = 0;
    for (auto _ : state) {
        std::string out = velta::bridge::bridge_sanitize_html(html, images);
        out_size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["output_per_input"] = static_cast<double>(out_size) / static_cast<double>(html.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BridgeSanitizeCid)->Unit(benchmark::kMillisecond);

void BridgeSanitizeCidAnchorGumbo(benchmark::State& state) {
    static const std::string html = bench_cid_body();
    bench_gumbo(state, html);
}
BENCHMARK(BridgeSanitizeCidAnchorGumbo)->Unit(benchmark::kMillisecond);

void BridgeSanitizeUnclosedScripts(benchmark::State& state) {
    static const std::string html = bench_unclosed_scripts();
    for (auto _ : state) benchmark::DoNotOptimize(velta::bridge::bridge_sanitize_html(html, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BridgeSanitizeUnclosedScripts)->Unit(benchmark::kMillisecond);

void BridgeSanitizeUnclosedScriptsAnchorGumbo(benchmark::State& state) {
    static const std::string html = bench_unclosed_scripts();
    bench_gumbo(state, html);
}
BENCHMARK(BridgeSanitizeUnclosedScriptsAnchorGumbo)->Unit(benchmark::kMillisecond);

std::string bench_attachment_base64() {
    std::vector<std::uint8_t> bytes(25 * 1024 * 1024);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return velta::base64_encode(bytes);
}

// What one download costs the host: decode the stored text once, then every
// 64 KiB piece as base64.
void BridgeAttachmentPieces(benchmark::State& state) {
    static const std::string stored = bench_attachment_base64();
    for (auto _ : state) {
        auto decoded = velta::base64_decode_checked(stored);
        std::size_t sent = 0;
        for (std::size_t at = 0; at < decoded.bytes.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, decoded.bytes.size() - at);
            sent += velta::base64_encode(std::span(decoded.bytes.data() + at, n)).size();
        }
        benchmark::DoNotOptimize(sent);
    }
}
BENCHMARK(BridgeAttachmentPieces)->Unit(benchmark::kMillisecond);

void BridgeAttachmentPiecesAnchorWhole(benchmark::State& state) {
    static const std::string stored = bench_attachment_base64();
    for (auto _ : state) {
        auto decoded = velta::base64_decode_checked(stored);
        benchmark::DoNotOptimize(velta::base64_encode(decoded.bytes));
    }
}
BENCHMARK(BridgeAttachmentPiecesAnchorWhole)->Unit(benchmark::kMillisecond);

constexpr const char* kBenchThread = "0123456789abcdef";

struct ThreadStore {
    velta::bench::TempDir dir;
    std::shared_ptr<velta::storage::Db> db;
};

ThreadStore& thread_store() {
    static ThreadStore& store = *[] {
        auto* made = new ThreadStore;  // kept for the whole run
        ThreadStore& s = *made;
        velta::storage::DbOpenOptions o;
        o.key = std::string(64, 'b');
        o.vec_extension = CORVANE_VEC0_SO;
        s.db = *velta::storage::db_open(s.dir.path / "bench.db", o);
        velta::Account a;
        a.id = "acc";
        a.email = "me@bench.test";
        a.created_at = 1;
        (void)velta::storage::db_upsert_account(*s.db, a);
        for (std::uint32_t uid = 1; uid <= 10000; ++uid) {
            velta::EmailSummary m;
            m.uid = uid;
            m.folder = uid % 3 ? "INBOX" : "Sent";
            m.message_id = "<m" + std::to_string(uid) + "@bench>";
            m.subject = "Re: the long conversation";
            m.from_addr = "ann@bench.test";
            m.snippet = "a line of the message, as the list shows it";
            m.received_at = 1700000000 + uid;
            (void)velta::storage::db_upsert_email_summary(*s.db, "acc", m.folder, m);
        }
        (void)s.db->with_connection([](velta::storage::Connection& c) {
            return c.execute_batch(std::string("UPDATE emails_cache SET thread_id = '") + kBenchThread + "'");
        });
        return made;
    }();
    return store;
}

void BridgeThread10k(benchmark::State& state) {
    auto& s = thread_store();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto messages = velta::storage::db_list_thread_messages(*s.db, "acc", kBenchThread);
        velta::json::Array out;
        for (const auto& m : *messages) out.push_back(velta::json::to_value(m));
        bytes = velta::json::to_text(velta::json::Value(std::move(out))).size();
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BridgeThread10k)->Unit(benchmark::kMillisecond);

void BridgeThread10kQueryOnly(benchmark::State& state) {
    auto& s = thread_store();
    for (auto _ : state) benchmark::DoNotOptimize(velta::storage::db_list_thread_messages(*s.db, "acc", kBenchThread));
}
BENCHMARK(BridgeThread10kQueryOnly)->Unit(benchmark::kMillisecond);

void BridgeThread10kAnchorSelect(benchmark::State& state) {
    auto& s = thread_store();
    for (auto _ : state) {
        auto rows = s.db->with_connection([](velta::storage::Connection& c) {
            return c.query_all("SELECT uid, folder, message_id, from_addr, subject, snippet, received_at FROM emails_cache "
                               "WHERE account_id = 'acc' AND thread_id = ?1 ORDER BY received_at, uid, folder",
                               {std::string_view(kBenchThread)},
                               [](const velta::storage::Row& r) { return r.int64(0); });
        });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BridgeThread10kAnchorSelect)->Unit(benchmark::kMillisecond);

}  // namespace
