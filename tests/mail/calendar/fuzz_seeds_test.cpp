// The calendar fuzz seeds as ordinary tests: every seed, its truncations and
// byte flips through every entry, under the sanitizers.

#include <gtest/gtest.h>

#include "mail/calendar/fuzz_entries.h"

namespace velta::mail {
namespace {

std::vector<std::string> seeds() {
    std::string deep = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:d\r\nORGANIZER:mailto:o@x\r\n";
    // The levels are never closed and end in a bare LF after the CR LF lines above, mixing both
    // line ends.
    for (int i = 0; i < 3000; ++i) deep += "BEGIN:X\n";
    // Besides the empty text and the deep one, the seeds hold a nearly regular invitation and two
    // with values out of range: year 0000, month 13, a huge duration. In the third, the space
    // before END:VEVENT makes it a continuation, so the event is never closed.
    return {
        "",
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VTIMEZONE\r\nTZID:Romance Standard Time\r\nBEGIN:STANDARD\r\n"
        "DTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;"
        "BYMONTH=10\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\n"
        "TZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYDAY=SU;BYMONTHDAY=-7,-1,25;BYMONTH=3\r\nRDATE:20240331T020000,x\r\n"
        "END:DAYLIGHT\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:a@b\r\nDTSTART;TZID=Romance Standard Time:"
        "20240315T093000\r\nDURATION:-P1W2DT3H4M5S\r\nORGANIZER;CN=\"O, X\":mailto:o@x\r\nATTENDEE;CN=Me;"
        "PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:me@example.test\r\nSUMMARY:S\\,\\n\\\r\nLOCATION:https://zoom.us/j/1"
        "\r\nDESCRIPTION:see <https://teams.microsoft.com/l/x>.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nDTSTART;VALUE=DATE:99991231\nDURATION:P999999999999W\nDTEND:0000"
        "0101T000000Z\nORGANIZER;EMAIL=\"\":x\nATTENDEE;X-RESPONSE-COMMENT=\"\\\":a@b\n END:VEVENT\n",
        "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:\"Q\"\r\nBEGIN:STANDARD\r\nDTSTART:00000101T000000\r\n"
        "TZOFFSETTO:-9999\r\nRRULE:BYMONTH=13;BYDAY=5SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:q\r\n"
        "DTSTART;TZID=Q:00000101T000000\r\nORGANIZER:mailto:o@x\r\nATTENDEE;EMAIL=me@example.test:x\r\nEND:VEVENT\r\n",
        deep,
    };
}

TEST(CalendarFuzzSeeds, EveryEntryTakesMutatedSeeds) {
    using Entry = void (*)(std::string_view);
    // Nothing is compared: an entry passes by returning without a crash or a sanitizer report.
    const Entry entries[] = {fuzz::ical_reader, fuzz::cal_times, fuzz::invitation};
    for (const std::string& seed : seeds()) {
        std::vector<std::string> inputs = {seed};
        // Limits the work per seed: the deep one has 24060 bytes, so the step is 601 and 41
        // positions are tried. The minimum of 1 keeps the loop moving for seeds under 40 bytes.
        const std::size_t step = std::max<std::size_t>(1, seed.size() / 40);
        for (std::size_t i = 0; i < seed.size(); i += step) {
            inputs.push_back(seed.substr(0, i));
            std::string flipped = seed;
            // Changes the structure as well as the text: a CR becomes a space and a colon the
            // control byte 0x17.
            flipped[i] = static_cast<char>(flipped[i] ^ 0x2D);
            inputs.push_back(std::move(flipped));
        }
        for (const auto& input : inputs)
            for (Entry e : entries) e(input);
    }
}

}  // namespace
}  // namespace velta::mail
