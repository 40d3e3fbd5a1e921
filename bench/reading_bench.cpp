// Reading mail: message-list rows from recorded FETCH answers (snippet and
// attachment mark included), a 25 MiB message with attachments turned into
// the reader's detail beside GMime's bare parse of the same bytes (time and
// peak memory over the message), and a batch of 50 messages, 15 MiB in all,
// fetched from a private Dovecot as bodies for the mail cache with its peak
// memory over the batch, beside the bare fetch of the same bytes.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "bench_support.h"
#include "core/base64.h"
#include "gmime_decode.h"
#include "mail/detail/message_detail.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/response_parser.h"
#include "mail/imap/summary_fetch.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "mail_corpus.h"

namespace velta::bench {
namespace {

// An IMAP literal announces its byte count and is then sent raw, so "abc" becomes {3}, CRLF, abc.
// Nothing needs escaping, and the count must match the bytes exactly or a parser would lose its
// place in the rest of the answer.
std::string literal(const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; }

// Builds an IMAP quoted string: a backslash goes before each quote or backslash, so a"b becomes
// "a\"b". An empty input gives a pair of quotes.
std::string quoted(std::string s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // A quoted string may not hold a line break, so CR and LF are dropped; fields that must
        // keep theirs go through literal() instead.
        if (c != '\r' && c != '\n') out += c;
    }
    return out + "\"";
}

// One FETCH answer of the with-preview list, as a server sends it.
std::string fetch_answer(const CorpusMail& m) {
    const bool html = m.body_html.has_value();
    const std::string body = html ? *m.body_html : m.body_text.value_or("");
    // The cut is by bytes and may fall inside a UTF-8 character or an HTML tag. The structure
    // below still states the full size, as a server does for a partial fetch.
    const std::string preview = body.substr(0, 1024);
    const bool attachment = m.uid % 5 == 0;
    std::string structure =
        "(\"text\" \"" + std::string(html ? "html" : "plain") + "\" (\"charset\" \"utf-8\") NIL NIL \"8bit\" " +
        std::to_string(body.size()) + " 20 NIL NIL NIL NIL)";
    // The text part becomes the first child of a multipart/mixed. Section 1 names the text in both
    // shapes, so the BODY[1] item below fits mails with and without the attachment. Mails 5, 10,
    // 15 and so on take this branch.
    if (attachment)
        structure = "(" + structure +
                    "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 4000 NIL (\"attachment\" "
                    "(\"filename\" \"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)";
    // The header block ends with an empty line, as a server returns a HEADER.FIELDS section. The
    // conditional line gives every third mail a List-Unsubscribe, so mail 15 has both that and an
    // attachment.
    const std::string header = "Content-Type: " + std::string(attachment ? "multipart/mixed; boundary=b" : "text/plain") +
                               "\r\nReferences: <r" + std::to_string(m.uid) + "@x.example>\r\n" +
                               (m.uid % 3 == 0 ? "List-Unsubscribe: <mailto:u@x.example>\r\n" : "") + "\r\n";
    // The ENVELOPE has ten fields in fixed order: date, subject and sender are filled, six are
    // NIL, and the message id comes last. Adding or dropping a NIL would shift the id into another
    // field. The uid doubles as the sequence number.
    return "* " + std::to_string(m.uid) + " FETCH (UID " + std::to_string(m.uid) + " FLAGS (\\Seen) ENVELOPE (" +
           quoted("Mon, 7 Feb 2022 10:00:00 +0000") + " " + quoted(m.subject) + " ((" + quoted(m.from_name) +
           " NIL \"sender\" \"example.org\")) NIL NIL NIL NIL NIL NIL " + quoted("<" + m.message_id + ">") +
           ") RFC822.SIZE 5000 BODYSTRUCTURE " + structure + " BODY[1]<0> " + literal(preview) +
           " BODY[HEADER.FIELDS (CONTENT-TYPE REFERENCES LIST-UNSUBSCRIBE)] " + literal(header) + ")\r\n";
}

// Builds and parses the answers on first use and keeps them for the process. The benchmark asks
// for them before its timed loop, so corpus and parser costs stay out of the row timing.
const std::vector<imap::FetchData>& recorded_items() {
    static const std::vector<imap::FetchData> items = [] {
        MailCorpus corpus;
        std::vector<imap::FetchData> out;
        for (std::uint32_t i = 1; i <= 10000; ++i) {
            auto r = imap::parse_response(fetch_answer(corpus.mail(i)));
            // An answer that does not parse to a Response is left out, so the list can be shorter
            // than 10000; the benchmark therefore counts items.size() and not a fixed number.
            if (auto* resp = std::get_if<imap::Response>(&r)) out.push_back(std::move(resp->fetch));
        }
        return out;
    }();
    return items;
}

void BM_SummaryFromFetch(benchmark::State& state) {
    const auto& items = recorded_items();
    const std::string folder = "INBOX";
    for (auto _ : state) {
        for (const auto& item : items) benchmark::DoNotOptimize(imap::summary_with_preview(folder, item));
    }
    // One round converts the whole list, so multiplying by the list's size makes the reported rate
    // rows per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_SummaryFromFetch)->Unit(benchmark::kMillisecond);

// Made once and shared by the three big-message benchmarks, which must read identical bytes for
// their times to be comparable.
const std::string& big_message() {
    static const std::string raw = [] {
        std::string m = "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Big\r\n"
                        "Date: Mon, 7 Feb 2022 10:00:00 +0000\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nThe files.\r\n";
        // This is 4,718,592 bytes (4.5 MiB), which base64 turns into exactly 6 MiB. The size is a
        // multiple of three, so the encoding has no padding.
        std::vector<std::uint8_t> bytes(6 * 1024 * 1024 / 4 * 3);
        // The product is formed first and then shifted, which spreads the byte values while
        // staying the same in every run.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        const std::string encoded = base64_encode(bytes);
        std::string lines;
        // MIME limits encoded lines to 76 characters. The 6 MiB become 82,783 lines, and with a
        // CRLF on each, 6,457,022 bytes.
        for (std::size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
        // A part is added while its encoded lines still fit below 25 MiB. Three parts make about
        // 19.4 million bytes, under the limit of about 19.8 million, so a fourth follows and the
        // message ends near 24.6 MiB. Only the small part headers could push it past the target.
        while (m.size() < 25u * 1024 * 1024 - lines.size())
            m += "--b\r\nContent-Type: application/pdf; name=f.pdf\r\nContent-Disposition: attachment; "
                 "filename=f.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines;
        return m + "--b--\r\n";
    }();
    return raw;
}

// Peak resident memory of one call over what was resident before it, in
// KiB. Freed heap pages are handed back first, or memory kept by the
// allocator from an earlier round would hide the call's own growth.
template <class F>
long peak_growth_kib(F&& call) {
    malloc_trim(0);
    // The reset has to come after the trim and before the base is read. A mark left by an earlier,
    // larger peak would raise the base and swallow the growth of this call.
    reset_peak();
    const long base = status_kib("VmHWM:");
    call();
    // VmHWM is the kernel's high-water mark, so memory the call has already freed still counts. A
    // call that stays within what was resident gives 0.
    return status_kib("VmHWM:") - base;
}

// Takes KiB for the peak but bytes for the input. A peak of 51,200 KiB over a 25 MiB input reports
// 50 MiB and a ratio of 2.0.
void report_peak(benchmark::State& state, long peak_kib, std::size_t input_bytes) {
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;
    state.counters["peak_per_input"] = static_cast<double>(peak_kib) * 1024 / static_cast<double>(input_bytes);
}

void BM_DetailOfBigMessage(benchmark::State& state) {
    const std::string& raw = big_message();
    const mail::DetailEnv env{mail::inert_security_backend()};
    long peak_kib = 0;
    // The measured round and the plain rounds share this lambda, so both do the same work. The
    // detail is a temporary and is gone before the call returns.
    auto build = [&] { benchmark::DoNotOptimize(mail::message_detail_from_raw(env, 1, "INBOX", raw, false, false)); };
    for (auto _ : state) {
        // The first round's peak, memory handed back before it.
        if (peak_kib == 0) {
            // The probe runs inside the timed loop, so this round's time includes the trim and the
            // status reads. Should the growth come out as 0, the next round is measured again.
            peak_kib = peak_growth_kib(build);
            continue;
        }
        build();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    report_peak(state, peak_kib, raw.size());
}
BENCHMARK(BM_DetailOfBigMessage)->Unit(benchmark::kMillisecond);

// The floor: GMime alone reading the same bytes into its message tree.
void BM_GmimeParseOfBigMessage(benchmark::State& state) {
    const std::string& raw = big_message();
    // GMime's type system has to be set up before the first stream or parser is created.
    g_mime_init();
    auto parse = [&] {
        // The memory stream takes its own copy of the buffer, so the peak reported here includes
        // one whole message besides the tree.
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        benchmark::DoNotOptimize(msg);
        // Parsing can give no message, and g_object_unref must not be called on null. The parser
        // and the stream hold references of their own and are released in either case.
        if (msg) g_object_unref(msg);
        g_object_unref(parser);
        g_object_unref(stream);
    };
    long peak_kib = 0;
    for (auto _ : state) {
        // The first round's peak, memory handed back before it.
        if (peak_kib == 0) {
            peak_kib = peak_growth_kib(parse);
            continue;
        }
        parse();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    report_peak(state, peak_kib, raw.size());
}
BENCHMARK(BM_GmimeParseOfBigMessage)->Unit(benchmark::kMillisecond);

// The like-for-like anchor: GMime parsing and then decoding every part.
void BM_GmimeDecodeOfBigMessage(benchmark::State& state) {
    const std::string& raw = big_message();
    g_mime_init();
    for (auto _ : state) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        if (msg) {
            // Decoding needs the live message tree, so the unref comes after it. This benchmark
            // reports time and throughput but no peak.
            benchmark::DoNotOptimize(gmime_decode_message(msg));
            g_object_unref(msg);
        }
        g_object_unref(parser);
        g_object_unref(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_GmimeDecodeOfBigMessage)->Unit(benchmark::kMillisecond);

// The batch of the offline download and the folder view: 50 messages of
// about 315 KB (15 MiB in all), each a text and an HTML body, a PDF and, one
// in five, an inline picture the cache keeps.
constexpr std::uint32_t kBatch = 50;
const std::string kBatchUser = "reading@test.local";
const std::string kBatchPassword = "bench-pw";

std::string batch_message(std::uint32_t i) {
    // Sizes grow from 163,953 bytes for message 1 to 169,490 for message 50. With i also mixed
    // into the fill below, no two messages carry the same attachment.
    std::vector<std::uint8_t> bytes(160 * 1024 + i * 113);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>((k + i) * 2654435761u >> 13);
    auto lines = [](std::span<const std::uint8_t> b) {
        const std::string encoded = base64_encode(b);
        std::string out;
        for (std::size_t k = 0; k < encoded.size(); k += 76) out += encoded.substr(k, 76) + "\r\n";
        return out;
    };
    // Every line names its own offset and ends in CRLF. The text therefore closes with a line
    // break, which the boundary written straight after it needs in order to be recognised.
    std::string text;
    while (text.size() < 40'000) text += "Line " + std::to_string(text.size()) + " of the quarterly figures, in full.\r\n";
    std::string m = "From: Ann <ann@example.org>\r\nTo: reading@test.local\r\nSubject: Batch " + std::to_string(i) +
                    "\r\nMessage-ID: <" + std::to_string(i) + ".batch@example.org>\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
                    "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
                    "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
                    "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><pre>" + text +
                    "</pre></body></html>\r\n--a--\r\n"
                    "--m\r\nContent-Type: application/pdf; name=f.pdf\r\nContent-Disposition: attachment; filename=f.pdf\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" + lines(bytes);
    // Ten of the 50 messages get the picture. It reuses the first quarter of the attachment's
    // bytes, 41,101 of 164,405 for message 5; they are not a real PNG, just a payload of that
    // size.
    if (i % 5 == 0)
        m += "--m\r\nContent-Type: image/png\r\nContent-ID: <p" + std::to_string(i) +
             "@example.org>\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             lines(std::span(bytes.data(), bytes.size() / 4));
    return m + "--m--\r\n";
}

// Holds the server and its filled mailbox. An empty error means ready; the constructor stops at
// the first failed step and records it, and fetched_batch turns that text into a skipped
// benchmark.
struct BatchPeer {
    BenchDovecot dovecot;
    std::string error;
    std::size_t batch_bytes = 0;

    BatchPeer() {
        if (!dovecot.ok()) {
            error = dovecot.error;
            return;
        }
        if (!dovecot.add_user(kBatchUser, kBatchPassword)) {
            error = "the mail user could not be added";
            return;
        }
        const std::filesystem::path inbox = dovecot.maildir(kBatchUser);
        for (std::uint32_t i = 1; i <= kBatch; ++i) {
            const std::string m = batch_message(i);
            // Sums the raw message sizes, which later serve as the input size for the memory
            // ratio.
            batch_bytes += m.size();
            // Maildir delivers through "new", one uniquely named file per mail, such as
            // 1600000001.r1. The temporary stream is closed at the end of the statement, so each
            // file is complete before the handover. In a fresh mailbox the server numbers the
            // mails from 1, which batch_uids relies on.
            std::ofstream(inbox / "new" / (std::to_string(1'600'000'000 + i) + ".r" + std::to_string(i))) << m;
        }
        // Comes after the loop so that the handover covers every file written.
        if (!dovecot.give_to_server(kBatchUser)) error = "the mailbox could not be handed to the server";
    }

    Account account() const {
        return dovecot.imaps_account("reading-bench", kBatchUser);
    }
    tls::ConnectionContext context() const { return dovecot.tls_context(); }
};

BatchPeer& batch_peer() {
    // The server starts when a fetch benchmark first asks for it, and both use the same mailbox. A
    // run that selects neither starts no server.
    static BatchPeer p;
    return p;
}

std::vector<std::uint32_t> batch_uids() {
    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 1; i <= kBatch; ++i) uids.push_back(i);
    return uids;
}

// `fetch` answers how many messages came back; the peak is over the batch's size.
template <class Fetch>
void fetched_batch(benchmark::State& state, Fetch fetch) {
    auto& p = batch_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const auto ctx = p.context();
    const Account account = p.account();
    const LoginSecret secret = LoginSecret::password(kBatchPassword);
    // Created outside the loop, so starting the threads is not part of a round. The raw fetch
    // receives the pool too but leaves it unused.
    boost::asio::thread_pool pool(2);
    long peak_kib = 0;
    for (auto _ : state) {
        asio::io_context io;
        std::size_t got = 0;
        // Takes the highest peak of all rounds, not just the first. The context, account and
        // secret are passed by reference and stay alive here until run_to_end returns.
        peak_kib = std::max(peak_kib, peak_growth_kib([&] { got = run_to_end(io, fetch(ctx, pool, account, secret)); }));
        // A failed fetch answers 0, so errors and short batches both end the benchmark here
        // instead of reporting a flattering time.
        if (got != kBatch) return state.SkipWithError("not every message came back");
    }
    report_peak(state, peak_kib, p.batch_bytes);
    state.counters["batch_MiB"] = static_cast<double>(p.batch_bytes) / (1024 * 1024);
}

Task<std::size_t> fetch_bodies(const tls::ConnectionContext& ctx, boost::asio::thread_pool& pool, const Account& account,
                               const LoginSecret& secret) {
    // Named: the fetch holds references to its arguments until it ends.
    const std::string folder = "INBOX";
    const std::vector<std::uint32_t> uids = batch_uids();
    // The executor given here belongs to the pool, separate from the io_context that drives the
    // coroutine.
    auto fetching = imap::imap_fetch_bodies(ctx, pool.get_executor(), mail::DetailEnv{mail::inert_security_backend()},
                                            account, secret, folder, uids);
    auto bodies = co_await std::move(fetching);
    co_return bodies ? bodies->size() : 0;
}

// The same messages only read off the wire as they are (no details built).
Task<std::size_t> fetch_raw(const tls::ConnectionContext& ctx, boost::asio::thread_pool&, const Account& account,
                            const LoginSecret& secret) {
    const std::string folder = "INBOX";
    const std::vector<std::uint32_t> uids = batch_uids();
    auto fetching = imap::imap_fetch_raw(ctx, account, secret, folder, uids);
    auto raw = co_await std::move(fetching);
    co_return raw ? raw->size() : 0;
}

void BM_FetchBodiesBatch(benchmark::State& state) { fetched_batch(state, fetch_bodies); }
// Wall time is what counts: the work is spread over pool threads and waits on the server, which
// the calling thread's CPU time would miss.
BENCHMARK(BM_FetchBodiesBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchRawBatch(benchmark::State& state) { fetched_batch(state, fetch_raw); }
BENCHMARK(BM_FetchRawBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velta::bench
