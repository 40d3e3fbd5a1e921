// Telling automatic mail apart: the kind rules over 100,000 header blocks
// (receipts, reports, reactions, calendar answers and automatic replies
// mixed into ordinary mail) beside GMime parsing the same blocks, and the
// delivery-report reader over 10,000 reports beside GMime's bare parse.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "mail/delivery/delivery_status.h"
#include "message/mail_kind.h"
#include "mail/mime/parsed_message.h"
#include "mail_corpus.h"

namespace velta::bench {
namespace {

// Builds two sets of synthetic mail and times different readers over them. header_blocks() yields
// header blocks without a body, reports() yields whole delivery reports. Both keep their result in
// a function-local static, so the benchmarks sharing a set, and repeated runs of one benchmark,
// read the same bytes. Every benchmark fetches its set before the timing loop, which keeps the
// building out of the measured time. One iteration is a pass over the whole set, so the time shown
// is per pass while the item rate counts single mails.
constexpr std::uint32_t kBlocks = 100'000;
constexpr std::uint32_t kReports = 10'000;

// text holds the raw header lines; from and subject repeat the bare address and subject found in
// it, because classify_mail_kind takes them as separate arguments while summary_mail_kind reads
// text alone.
struct Block {
    std::string text;
    std::string from;
    std::string subject;
};

// One in ten is automatic, of five sorts in turn.
const std::vector<Block>& header_blocks() {
    static const std::vector<Block> blocks = [] {
        MailCorpus corpus;
        std::vector<Block> out;
        out.reserve(kBlocks);
        for (std::uint32_t i = 0; i < kBlocks; ++i) {
            const CorpusMail m = corpus.mail(i);
            // text stays empty until the switch has settled from and subject, since both are
            // written into it.
            Block b{"", m.from_addr, m.subject};
            std::string type = "Content-Type: text/plain; charset=utf-8\r\n";
            std::string extra;
            // i / 10 numbers the automatic mails and its remainder by 5 picks the sort: i = 130
            // gives 13 % 5 = 3, a calendar answer, and i = 131 stays ordinary. Over 100,000 blocks
            // that makes 10,000 automatic ones, 2,000 of each sort.
            if (i % 10 == 0) {
                switch ((i / 10) % 5) {
                    // The header is folded over three lines, so report-type stands on a
                    // continuation line; the delivery-status case below has it all on one line.
                    // Together they cover both layouts.
                    case 0: type = "Content-Type: multipart/report;\r\n\treport-type=disposition-notification;\r\n"
                                   "\tboundary=\"b\"\r\n"; break;
                    case 1:
                        type = "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n";
                        // Changing b.from here reaches both Return-Path and From in the text
                        // below; the display name still comes from the corpus mail.
                        b.from = "MAILER-DAEMON@mx.example.org";
                        b.subject = "Undelivered Mail Returned to Sender";
                        break;
                    case 2: extra = "Content-Disposition: reaction\r\n"; break;
                    case 3: type = "Content-Type: text/calendar; method=REPLY; charset=utf-8\r\n"; break;
                    // The accented prefix goes into the Subject line as raw UTF-8, not as an
                    // encoded word. b.subject changes too, so the separate argument and the text
                    // agree.
                    case 4: extra = "Auto-Submitted: auto-replied (vacation)\r\n"; b.subject = "Réponse automatique : " + b.subject; break;
                }
            }
            // type and extra each end in CRLF or are empty, so they can be joined without leaving
            // a blank line, which would end the headers early. The List-Unsubscribe line is in
            // every block, automatic or not.
            b.text = "Return-Path: <" + b.from + ">\r\nReceived: from mx.example.org by imap.example.org with LMTP\r\n"
                     "\tid 7f3a; Mon, 4 Mar 2024 10:00:00 +0100\r\nFrom: " + m.from_name + " <" + b.from +
                     ">\r\nTo: me@example.org\r\nSubject: " + b.subject + "\r\nDate: Mon, 4 Mar 2024 10:00:00 +0100\r\n"
                     "Message-ID: <" + m.message_id + ">\r\nMIME-Version: 1.0\r\n" + type + extra +
                     "List-Unsubscribe: <mailto:u@example.org>\r\nX-Mailer: Bench 1.0\r\n";
            out.push_back(std::move(b));
        }
        return out;
    }();
    return blocks;
}

void BM_ClassifyMailKind(benchmark::State& state) {
    const auto& blocks = header_blocks();
    for (auto _ : state) {
        std::size_t automatic = 0;
        for (const auto& b : blocks)
            if (mail::classify_mail_kind(b.text, b.from, b.subject, nullptr, false)) ++automatic;
        // Makes the count observable, so the compiler cannot drop the calls that produce it.
        benchmark::DoNotOptimize(automatic);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_ClassifyMailKind)->Unit(benchmark::kMillisecond);

void BM_SummaryMailKind(benchmark::State& state) {
    const auto& blocks = header_blocks();
    for (auto _ : state) {
        std::size_t automatic = 0;
        for (const auto& b : blocks)
            if (mail::summary_mail_kind(b.text)) ++automatic;
        benchmark::DoNotOptimize(automatic);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_SummaryMailKind)->Unit(benchmark::kMillisecond);

// Parses one mail from memory and frees the result, so setting up the stream and parser and
// tearing them down count in the measured time. The parser holds its own reference to the stream,
// which is why both are released here. Construction can yield null, hence the test before the
// message is released.
void gmime_parse(const std::string& bytes) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    benchmark::DoNotOptimize(msg);
    if (msg) g_object_unref(msg);
    g_object_unref(parser);
    g_object_unref(stream);
}

// The anchor: GMime reading the same header blocks into messages.
void BM_GmimeHeaderBlocks(benchmark::State& state) {
    const auto& blocks = header_blocks();
    // GMime must be initialised before its other calls. It sits outside the timing loop, and
    // calling it again is harmless, as happens when the framework reruns a benchmark or the second
    // GMime benchmark follows.
    g_mime_init();
    for (auto _ : state)
        for (const auto& b : blocks) gmime_parse(b.text);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_GmimeHeaderBlocks)->Unit(benchmark::kMillisecond);

// Each report is a multipart/report with three parts: a readable notice, the delivery-status
// fields and the headers of the returned mail. The running number goes into addresses, ids and
// boundary, so no two reports are equal.
const std::vector<std::string>& reports() {
    static const std::vector<std::string> out = [] {
        std::vector<std::string> v;
        v.reserve(kReports);
        for (std::uint32_t i = 0; i < kReports; ++i) {
            const std::string n = std::to_string(i);
            // The first group describes the whole report; the recipient groups are appended after
            // it.
            std::string groups = "Reporting-MTA: dns; mx.example.org\r\nX-Postfix-Queue-ID: 4Q" + n +
                                 "\r\nArrival-Date: Mon, 4 Mar 2024 10:00:00 +0100\r\n";
            // Each group opens with CRLF after the previous one's line end, and that blank line is
            // what separates groups in a delivery-status body. Report 7 names user0-7, user1-7 and
            // user2-7. The Diagnostic-Code value is folded, so a reader has to join its two lines.
            for (int r = 0; r < 3; ++r)
                groups += "\r\nFinal-Recipient: rfc822; user" + std::to_string(r) + "-" + n +
                          "@example.net\r\nOriginal-Recipient: rfc822;user" + std::to_string(r) + "-" + n +
                          "@example.net\r\nAction: failed\r\nStatus: 5.1.1\r\nRemote-MTA: dns; mx.example.net\r\n"
                          "Diagnostic-Code: smtp; 550 5.1.1 <user" + std::to_string(r) + "-" + n +
                          "@example.net>: Recipient address rejected:\r\n    User unknown in virtual mailbox table\r\n";
            // The boundary must match in the Content-Type header, the three part openings and the
            // closing line with its trailing dashes; report 7 uses B7 throughout.
            v.push_back("From: MAILER-DAEMON@mx.example.org (Mail Delivery System)\r\nSubject: Undelivered Mail "
                        "Returned to Sender\r\nDate: Mon, 4 Mar 2024 10:00:05 +0100\r\nMessage-ID: <n" + n +
                        "@mx.example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; "
                        "report-type=delivery-status;\r\n\tboundary=\"B" + n + "\"\r\n\r\n--B" + n +
                        "\r\nContent-Description: Notification\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                        "This is the mail system at host mx.example.org.\r\n\r\nI'm sorry to have to inform you that "
                        "your message could not\r\nbe delivered to one or more recipients.\r\n\r\n--B" + n +
                        "\r\nContent-Description: Delivery report\r\nContent-Type: message/delivery-status\r\n\r\n" +
                        groups + "\r\n--B" + n +
                        "\r\nContent-Description: Undelivered Message Headers\r\nContent-Type: text/rfc822-headers\r\n\r\n"
                        "From: me@example.org\r\nTo: list@example.net\r\nSubject: News " + n + "\r\nMessage-ID: <sent-" +
                        n + "@example.org>\r\nDate: Mon, 4 Mar 2024 09:59:00 +0100\r\n\r\n--B" + n + "--\r\n");
        }
        return v;
    }();
    return out;
}

// Times the full path from raw report to delivery status, counting the reports that gave a result.
void BM_ParseDeliveryStatusReport(benchmark::State& state) {
    const auto& all = reports();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& r : all)
            if (mail::parse_delivery_status_report(r)) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_ParseDeliveryStatusReport)->Unit(benchmark::kMillisecond);

// Our MIME reader alone over the same reports: what the parser itself adds.
void BM_MimeReaderDeliveryReports(benchmark::State& state) {
    const auto& all = reports();
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& r : all)
            if (mail::parse_message(r)) ++parsed;
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_MimeReaderDeliveryReports)->Unit(benchmark::kMillisecond);

// Runs the same gmime_parse as the header benchmark, here on whole multipart mails; it builds the
// message but does not read the recipient fields out of it.
void BM_GmimeDeliveryReports(benchmark::State& state) {
    const auto& all = reports();
    g_mime_init();
    for (auto _ : state)
        for (const auto& r : all) gmime_parse(r);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_GmimeDeliveryReports)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
