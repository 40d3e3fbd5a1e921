// Reading mail: message-list rows from recorded FETCH answers (snippet and
// attachment mark included), and a 25 MiB message with attachments turned
// into the reader's detail beside GMime's bare parse of the same bytes.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "gmime_decode.h"
#include "mail/detail/message_detail.h"
#include "mail/imap/response_parser.h"
#include "mail/imap/summary_fetch.h"
#include "mail_corpus.h"

namespace velta::bench {
namespace {

std::string literal(const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; }

std::string quoted(std::string s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c != '\r' && c != '\n') out += c;
    }
    return out + "\"";
}

// One FETCH answer of the with-preview list, as a server sends it.
std::string fetch_answer(const CorpusMail& m) {
    const bool html = m.body_html.has_value();
    const std::string body = html ? *m.body_html : m.body_text.value_or("");
    const std::string preview = body.substr(0, 1024);
    const bool attachment = m.uid % 5 == 0;
    std::string structure =
        "(\"text\" \"" + std::string(html ? "html" : "plain") + "\" (\"charset\" \"utf-8\") NIL NIL \"8bit\" " +
        std::to_string(body.size()) + " 20 NIL NIL NIL NIL)";
    if (attachment)
        structure = "(" + structure +
                    "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 4000 NIL (\"attachment\" "
                    "(\"filename\" \"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)";
    const std::string header = "Content-Type: " + std::string(attachment ? "multipart/mixed; boundary=b" : "text/plain") +
                               "\r\nReferences: <r" + std::to_string(m.uid) + "@x.example>\r\n" +
                               (m.uid % 3 == 0 ? "List-Unsubscribe: <mailto:u@x.example>\r\n" : "") + "\r\n";
    return "* " + std::to_string(m.uid) + " FETCH (UID " + std::to_string(m.uid) + " FLAGS (\\Seen) ENVELOPE (" +
           quoted("Mon, 7 Feb 2022 10:00:00 +0000") + " " + quoted(m.subject) + " ((" + quoted(m.from_name) +
           " NIL \"sender\" \"example.org\")) NIL NIL NIL NIL NIL NIL " + quoted("<" + m.message_id + ">") +
           ") RFC822.SIZE 5000 BODYSTRUCTURE " + structure + " BODY[1]<0> " + literal(preview) +
           " BODY[HEADER.FIELDS (CONTENT-TYPE REFERENCES LIST-UNSUBSCRIBE)] " + literal(header) + ")\r\n";
}

const std::vector<imap::FetchData>& recorded_items() {
    static const std::vector<imap::FetchData> items = [] {
        MailCorpus corpus;
        std::vector<imap::FetchData> out;
        for (std::uint32_t i = 1; i <= 10000; ++i) {
            auto r = imap::parse_response(fetch_answer(corpus.mail(i)));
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
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_SummaryFromFetch)->Unit(benchmark::kMillisecond);

const std::string& big_message() {
    static const std::string raw = [] {
        std::string m = "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Big\r\n"
                        "Date: Mon, 7 Feb 2022 10:00:00 +0000\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nThe files.\r\n";
        std::vector<std::uint8_t> bytes(6 * 1024 * 1024 / 4 * 3);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        const std::string encoded = base64_encode(bytes);
        std::string lines;
        for (std::size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
        while (m.size() < 25u * 1024 * 1024 - lines.size())
            m += "--b\r\nContent-Type: application/pdf; name=f.pdf\r\nContent-Disposition: attachment; "
                 "filename=f.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines;
        return m + "--b--\r\n";
    }();
    return raw;
}

void BM_DetailOfBigMessage(benchmark::State& state) {
    const std::string& raw = big_message();
    const mail::DetailEnv env{mail::inert_security_backend()};
    for (auto _ : state) benchmark::DoNotOptimize(mail::message_detail_from_raw(env, 1, "INBOX", raw, false, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_DetailOfBigMessage)->Unit(benchmark::kMillisecond);

// The floor: GMime alone reading the same bytes into its message tree.
void BM_GmimeParseOfBigMessage(benchmark::State& state) {
    const std::string& raw = big_message();
    g_mime_init();
    for (auto _ : state) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        benchmark::DoNotOptimize(msg);
        if (msg) g_object_unref(msg);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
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
            benchmark::DoNotOptimize(gmime_decode_message(msg));
            g_object_unref(msg);
        }
        g_object_unref(parser);
        g_object_unref(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_GmimeDecodeOfBigMessage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
