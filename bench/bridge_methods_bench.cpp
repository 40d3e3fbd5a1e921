// Bridged mail against its anchors, each pair in one run: the whole sanitiser
// on a 5 MB body with 10,000 cid references and on 1 MB of 100,000 unclosed
// "<script" openings, beside a bare gumbo parse of the same text (the parser
// pass alone); and a 25 MB attachment decoded once and served in 64 KiB
// base64 pieces, beside one base64 decode and encode of the same bytes.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <random>
#include <string>
#include <vector>

#include "bridge/bridged_html.h"
#include "core/base64.h"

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

}  // namespace
