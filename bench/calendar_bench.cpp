// Reading calendars and building their invitations, against libical's
// parser on the same texts: calendars of 1 KB to 10 MB with many events,
// large VTIMEZONE blocks and long folded lines. Also the cost of looking for
// an invitation in a mail that has none, next to the bare part scan.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "mail/calendar/calendar_invite.h"
#include "mail/calendar/ical_writer.h"
#include "mail/calendar/message_invites.h"

#ifdef CORVANE_HAVE_LIBICAL
#include <libical/ical.h>
#endif

namespace velta::bench {
namespace {

using namespace velta::mail;

// A VTIMEZONE with yearly rules and a long list of single transitions.
std::string big_zone(int n) {
    std::string z = "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nX-LIC-LOCATION:Europe/Paris\r\n";
    for (int i = 0; i < n; ++i) {
        const int y = 1980 + i % 60;
        z += "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:" + std::to_string(y) +
             "0329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n";
        ical_fold_line(z, "RDATE:" + std::to_string(y) + "0330T020000," + std::to_string(y + 1) + "0329T020000," +
                              std::to_string(y + 2) + "0328T020000," + std::to_string(y + 3) + "0327T020000");
        z += "END:DAYLIGHT\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:" +
             std::to_string(y) + "1025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n";
    }
    return z + "END:VTIMEZONE\r\n";
}

std::string event(int i) {
    std::string e = "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench.example\r\nSEQUENCE:" +
                    std::to_string(i % 7) + "\r\nDTSTAMP:20240301T120000Z\r\n"
                    "DTSTART;TZID=Europe/Paris:20240315T100000\r\nDURATION:PT1H30M\r\n"
                    "SUMMARY:Quarterly review\\, budget and planning " + std::to_string(i) + "\r\n";
    std::string description = "DESCRIPTION:";
    for (int k = 0; k < 12; ++k)
        description += "Agenda item " + std::to_string(k) + "\\: details\\, notes and the join link https://teams."
                       "microsoft.com/l/meetup-join/19%3ameeting_" + std::to_string(i) + "\\n";
    ical_fold_line(e, description);
    e += "ORGANIZER;CN=\"Boss, The\":mailto:boss@bench.example\r\n";
    for (int a = 0; a < 6; ++a)
        ical_fold_line(e, "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=\"Person " +
                              std::to_string(a) + "\":mailto:person" + std::to_string(a) + "@bench.example");
    return e + "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
}

// About `bytes` of calendar: a zone block of a tenth of it, then events.
std::string calendar_of(std::size_t bytes) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nMETHOD:REQUEST\r\n";
    text += big_zone(static_cast<int>(std::max<std::size_t>(1, bytes / 10 / 700)));
    for (int i = 0; text.size() < bytes; ++i) text += event(i);
    return text + "END:VCALENDAR\r\n";
}

void size_args(benchmark::internal::Benchmark* b) {
    for (std::int64_t kb : {1, 64, 1024, 10240}) b->Arg(kb);
}

// Bytes the tree keeps, over the input size.
std::size_t tree_bytes(const IcalComponent& c) {
    std::size_t n = sizeof(c) + c.name.capacity();
    for (const auto& p : c.properties) {
        n += sizeof(p) + p.name.capacity() + p.value.capacity() + p.raw.capacity();
        for (const auto& [k, v] : p.params) n += sizeof(k) * 2 + k.capacity() + v.capacity();
    }
    for (const auto& ch : c.children) n += tree_bytes(ch);
    return n;
}

void BM_CalendarOurs(benchmark::State& state) {
    const std::string text = calendar_of(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        auto invite = parse_calendar_invite(text, std::nullopt);
        benchmark::DoNotOptimize(invite);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    if (auto tree = ical_parse(text))
        state.counters["tree_per_input"] = static_cast<double>(tree_bytes(*tree)) / static_cast<double>(text.size());
}
BENCHMARK(BM_CalendarOurs)->Apply(size_args)->Unit(benchmark::kMicrosecond);

#ifdef CORVANE_HAVE_LIBICAL
void BM_CalendarLibical(benchmark::State& state) {
    const std::string text = calendar_of(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        icalcomponent* c = icalparser_parse_string(text.c_str());
        benchmark::DoNotOptimize(c);
        icalcomponent_free(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CalendarLibical)->Apply(size_args)->Unit(benchmark::kMicrosecond);
#endif

// A mail with a text body, an HTML alternative and two attachments: no candidate.
const ParsedMessage& plain_mail() {
    static const ParsedMessage m = [] {
        std::string raw =
            "From: a@x.example\r\nTo: b@x.example\r\nSubject: report\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
            "Content-Type: multipart/alternative; boundary=\"i\"\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\n" +
            std::string(4000, 'x') + "\r\n--i\r\nContent-Type: text/html\r\n\r\n<p>" + std::string(4000, 'y') +
            "</p>\r\n--i--\r\n--o\r\nContent-Type: application/pdf; name=a.pdf\r\n"
            "Content-Disposition: attachment; filename=a.pdf\r\n\r\nPDF\r\n--o\r\nContent-Type: image/png\r\n"
            "Content-Disposition: attachment; filename=b.png\r\n\r\nPNG\r\n--o--\r\n";
        return *parse_message(raw);
    }();
    return m;
}

void BM_InvitesOfPlainMail(benchmark::State& state) {
    const ParsedMessage& m = plain_mail();
    for (auto _ : state) benchmark::DoNotOptimize(calendar_invites_of_message(m));
}
BENCHMARK(BM_InvitesOfPlainMail);

// The floor: one look at every part's Content-Type.
void BM_PartScanOfPlainMail(benchmark::State& state) {
    const ParsedMessage& m = plain_mail();
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& p : m.parts) n += p.content_type && p.content_type->param("method") != nullptr;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_PartScanOfPlainMail);

}  // namespace
}  // namespace velta::bench
