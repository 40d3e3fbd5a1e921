// Message content over 100,000 generated raw mails (bench/raw_mail), made
// in batches of 1,000 so both sides read the same bytes:
//   - the anchor: GMime's own parse, every leaf's content decoded (transfer
//     encoding, then its charset to UTF-8) by GMime's own filters, and the
//     subject and sender decoded;
//   - ours: the same parse into our model, extract_message_contents on the
//     cache path and on the detail path, and extract_mail_meta.
// Then each decoder alone over 10 MB, ordinary and hostile input.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gmime_decode.h"
#include "mail/mime/charset.h"
#include "mail/mime/compressed_rtf.h"
#include "mail/mime/mail_meta.h"
#include "mail/mime/message_content.h"
#include "mail/mime/parsed_message.h"
#include "mail/mime/rtf_text.h"
#include "mail/mime/tnef.h"
#include "mail/mime/transfer_encoding.h"
#include "../tests/mail/mime/tnef_builder.h"
#include "raw_mail.h"

namespace velta::bench {
namespace {

constexpr std::uint32_t kCorpusMails = 100'000;
// Has to divide kCorpusMails evenly, because batch() generates full batches: 100,000 / 1,000 gives
// 100 rounds, whereas 100,500 mails would run a 101st full batch and read 101,000.
constexpr std::uint32_t kBatch = 1'000;

// Built on first use, which happens inside batch() while the clock is paused, so the cost of the
// vocabulary stays out of the timings. Both corpus benchmarks share the one instance.
const MailCorpus& corpus() {
    static MailCorpus c;
    return c;
}

// Mails first to first + kBatch - 1. The generator depends on the index alone, so a second call
// with the same `first` gives the other side identical input.
std::vector<std::string> batch(std::uint32_t first) {
    std::vector<std::string> out;
    out.reserve(kBatch);
    for (std::uint32_t i = first; i < first + kBatch; ++i) out.push_back(corpus_raw_mail(corpus(), i));
    return out;
}

// The run over the whole corpus: `side` reads one mail; generation is untimed.
template <class Side>
void over_corpus(benchmark::State& state, Side side) {
    // Must come before the first GMime call. It sits here, ahead of the timed loop, so start-up
    // work is not charged to a side.
    g_mime_init();
    std::size_t total_bytes = 0, mails = 0, out_bytes = 0;
    long peak_kib = 0;
    for (auto _ : state) {
        for (std::uint32_t first = 0; first < kCorpusMails; first += kBatch) {
            state.PauseTiming();
            const auto raws = batch(first);
            reset_peak();
            // Read once the batch is in memory, so the raw mails belong to the base and the
            // difference taken below is what reading them adds.
            const long base = status_kib("VmHWM:");
            state.ResumeTiming();
            for (const auto& raw : raws) {
                // The result is summed and handed to DoNotOptimize at the end, so the compiler
                // can't drop the work. It is not reported, which is why a side may return a figure
                // that isn't a byte count.
                out_bytes += side(raw);
                total_bytes += raw.size();
                ++mails;
            }
            state.PauseTiming();
            // Keeps the largest growth of a single batch, not a sum: batches growing by 300, 900
            // and 500 KiB report 900.
            peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
            state.ResumeTiming();
        }
    }
    // kIsRate divides by the measured time, which leaves out the paused stretches where batches
    // are generated.
    state.counters["mails_per_s"] = benchmark::Counter(static_cast<double>(mails), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(total_bytes) / 1e6, benchmark::Counter::kIsRate);
    // total_bytes adds up over iterations, so dividing by their number gives the size of one pass.
    state.counters["corpus_MB"] = static_cast<double>(total_bytes) / 1e6 / static_cast<double>(state.iterations());
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;
    benchmark::DoNotOptimize(out_bytes);
}

void BM_ContentGmimeDecoded(benchmark::State& state) {
    over_corpus(state, [](const std::string& raw) {
        std::size_t bytes = 0;
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        // A mail GMime can't build a message from adds nothing to the output, but over_corpus
        // still counts it and its raw bytes.
        if (msg) {
            bytes += gmime_decode_message(msg);
            g_object_unref(msg);
        }
        // The parser keeps its own reference to the stream. Both references taken here have to be
        // dropped for each mail, or the growth figure would count leaked parsers.
        g_object_unref(parser);
        g_object_unref(stream);
        return bytes;
    });
}
BENCHMARK(BM_ContentGmimeDecoded)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ContentOurs(benchmark::State& state) {
    over_corpus(state, [](const std::string& raw) {
        auto parsed = mail::parse_message(raw);
        // A failed parse returns zero of the same type as the normal result, since the lambda
        // needs a single return type. The mail still counts towards the rates.
        if (!parsed) return std::size_t{0};
        auto cache = mail::extract_message_contents(*parsed, false);
        auto detail = mail::extract_message_contents(*parsed, true);
        auto meta = mail::extract_mail_meta(*parsed);
        // meta doesn't feed the returned sum, so it needs its own guard against being optimised
        // away. The other two results are used in the return value.
        benchmark::DoNotOptimize(meta);
        return cache.body_text.value_or("").size() + detail.attachments.size();
    });
}
BENCHMARK(BM_ContentOurs)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- Decoders alone, 10 MB each ---------------------------------------------

constexpr std::size_t kDecoderBytes = 10u << 20;

// Repeats whole pieces, so the result can run past `bytes` by up to one piece less a byte: "=\r\n"
// gives 3,495,254 copies, 10,485,762 bytes. The extra piece in reserve() covers that without a
// reallocation. `piece` must not be empty, or the loop would not end.
std::string repeat_to(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

template <class F>
void decoder(benchmark::State& state, const std::string& input, F run) {
    for (auto _ : state) benchmark::DoNotOptimize(run(input));
    // Throughput counts input bytes, not decoded ones, so inputs that shrink or expand differently
    // stay comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_DecodeQuotedPrintable(benchmark::State& state) {
    // Static, so the inputs are built once, before the timed loop, although the library may call
    // this function repeatedly to settle the iteration count. The argument is the index into this
    // array, so a new input also needs a new Arg.
    static const std::string inputs[] = {
        repeat_to("Les chiffres du trimestre sont l=C3=A0, avec une hausse des ventes et un recul des co=C3=BBts=\r\n", kDecoderBytes),
        repeat_to("=", kDecoderBytes),      // hostile: every byte starts an escape
        repeat_to("=\r\n", kDecoderBytes),  // hostile: nothing but soft breaks
    };
    decoder(state, inputs[state.range(0)], [](const std::string& s) { return mail::decode_quoted_printable(s); });
}
BENCHMARK(BM_DecodeQuotedPrintable)->Arg(0)->Arg(1)->Arg(2)->ArgName("hostile")->Unit(benchmark::kMillisecond);

void BM_DecodeBase64Body(benchmark::State& state) {
    // The ordinary line ends in padding, so "=" recurs throughout the body and not just at its
    // end.
    static const std::string inputs[] = {
        repeat_to("TGVzIGNoaWZmcmVzIGR1IHRyaW1lc3RyZSBzb250IGzDoCwgYXZlYyB1bmUgaGF1c3NlIGRlcyB2ZW50ZXM=\r\n", kDecoderBytes),
        repeat_to("!@#$%^&*()\r\n", kDecoderBytes),  // hostile: nothing but bytes outside the alphabet
    };
    decoder(state, inputs[state.range(0)], [](const std::string& s) {
        // The encoding is given as a header line, so the measured call includes finding it there.
        return mail::decode_content_transfer_encoding("Content-Transfer-Encoding: base64\r\n", s);
    });
}
BENCHMARK(BM_DecodeBase64Body)->Arg(0)->Arg(1)->ArgName("hostile")->Unit(benchmark::kMillisecond);

void BM_DecodeCharset(benchmark::State& state) {
    static const char* labels[] = {"windows-1252", "iso-8859-15", "koi8-r", "shift_jis"};
    // Runs parallel to `labels`: input i is written in charset i, and the registered range 0 to 3
    // must cover both. In the last entry the literal is split before "B", because B is a hex digit
    // and would otherwise be taken into the \x81 escape.
    static const std::string inputs[] = {
        repeat_to("Les chiffres du trimestre sont l\xE0, avec une hausse des ventes et un recul des co\xFBts. ", kDecoderBytes),
        repeat_to("Die Zahlen f\xFCr das Quartal liegen vor \xA4 ", kDecoderBytes),
        repeat_to("\xEF\xD4\xDE\xA3\xD4 \xDA\xC1 \xCB\xD7\xC1\xD2\xD4\xC1\xCC \xC7\xCF\xD4\xCF\xD7. ", kDecoderBytes),
        repeat_to("\x8El\x94\xBC\x8A\xFA\x82\xCC\x95\xF1\x8D\x90\x8F\x91\x82\xC5\x82\xB7\x81" "B", kDecoderBytes),
    };
    const auto i = static_cast<std::size_t>(state.range(0));
    decoder(state, inputs[i], [label = labels[i]](const std::string& s) { return mail::decode_charset(label, s); });
    state.SetLabel(labels[i]);
}
BENCHMARK(BM_DecodeCharset)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// LZFu streams: all literals, and all back-references of the longest length
// (each 2-byte reference writes 17 bytes).
std::string lzfu_payload(bool references) {
    std::string out;
    // Follows the position the decoder will write to in its 4096-byte ring, so that the references
    // below can be placed relative to it.
    std::size_t write = 207;
    while (out.size() < kDecoderBytes) {
        if (!references) {
            // A zero flag byte announces eight literals, and the text that follows is exactly
            // eight characters long. Changing its length would shift the next flag byte out of
            // place.
            out += '\0';
            out += "{\\rtf1 x";
            write = (write + 8) % 4096;
            continue;
        }
        // All eight flag bits set: eight two-byte references follow, so 17 bytes of input stand
        // for 8 × 17 = 136 bytes of output.
        out += '\xFF';
        for (int k = 0; k < 8; ++k) {
            const std::size_t offset = (write + 1) % 4096;  // never the write position, which would end the stream
            // Twelve bits of offset, then four of length, where 15 means 17 bytes. The first
            // reference has offset 208, giving 208 × 16 + 15 = 3343, or 0x0D0F, stored high byte
            // first as 0D 0F.
            const auto v = static_cast<std::uint16_t>(offset << 4 | 15);
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v & 0xFF);
            write = (write + 17) % 4096;
        }
    }
    return out;
}

void BM_DecompressRtf(benchmark::State& state) {
    static const std::string inputs[] = {lzfu_payload(false), lzfu_payload(true)};
    const std::string& in = inputs[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(mail::lzfu_decompress(in, 64u << 20));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DecompressRtf)->Arg(0)->Arg(1)->ArgName("references")->Unit(benchmark::kMillisecond);

void BM_RtfToText(benchmark::State& state) {
    // Plain formatted text, then groups nested over five million deep with matching closing
    // braces, then about 1.5 million Unicode escapes, each followed by its one-character fallback
    // "?".
    static const std::string inputs[] = {
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}" +
            repeat_to("\\pard\\f0\\fs20 Les chiffres du trimestre sont l\\'e0, \\b avec\\b0  une hausse\\par\r\n", kDecoderBytes) + "}",
        "{\\rtf1" + repeat_to("{", kDecoderBytes / 2) + repeat_to("}", kDecoderBytes / 2) + "}",  // hostile nesting
        "{\\rtf1" + repeat_to("\\u8364?", kDecoderBytes) + "}",
    };
    decoder(state, inputs[state.range(0)], [](const std::string& s) { return mail::rtf_to_text(s); });
}
BENCHMARK(BM_RtfToText)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_TnefDecode(benchmark::State& state) {
    // The lambdas are called on the spot to fill the array. The first stream holds 100 files of
    // 100,000 bytes, so bulk data dominates; the second has one byte of data per attribute, so the
    // work per attribute dominates.
    static const std::string inputs[] = {
        [] {
            mail::testing::TnefBuilder b;
            for (int i = 0; i < 100; ++i) b.file("file" + std::to_string(i) + ".bin", std::string(100'000, 'x'));
            return b.bytes();
        }(),
        [] {  // hostile: a hundred thousand tiny attributes
            mail::testing::TnefBuilder b;
            for (int i = 0; i < 100'000; ++i) b.attr(2, 0x00018010, "x");
            return b.bytes();
        }(),
    };
    decoder(state, inputs[state.range(0)], [](const std::string& s) { return mail::tnef_decode(s, 0); });
}
BENCHMARK(BM_TnefDecode)->Arg(0)->Arg(1)->ArgName("hostile")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
