/*
 * Drives the calendar parser, the writer and the reply builder with arbitrary bytes and throws the
 * final results away, so what is exercised is that the calls return. Each entry ends early when
 * its first parse yields nothing, and no state passes from one entry or run to another.
 */
#include "mail/calendar/fuzz_entries.h"

#include "mail/calendar/cal_time.h"
#include "mail/calendar/calendar_invite.h"
#include "mail/calendar/calendar_reply.h"
#include "mail/calendar/ical_reader.h"
#include "mail/calendar/ical_writer.h"

namespace velta::mail::fuzz {

void ical_reader(std::string_view bytes) {
    auto cal = ical_parse(bytes);
    if (!cal) return;
    std::string out;
    ical_write_property(*cal, out);
    for (const auto& c : cal->children)
        for (const auto& p : c.properties) {
            (void)cal_person_from_property(p);
            (void)ical_unescape_text(p.value);
        }
}

void cal_times(std::string_view bytes) {
    auto cal = ical_parse(bytes);
    if (!cal) return;
    for (const auto& c : cal->children) {
        for (const auto& p : c.properties) {
            (void)cal_time_from_property(p, *cal);
            (void)ical_parse_utc_offset(p.value);
            (void)ical_duration_seconds(p.value);
        }
        // Each nested component that converts to an observance is queried at exactly its own
        // start, the boundary instant.
        for (const auto& o : c.children)
            if (auto obs = tz_observance_from_component(o)) (void)tz_offset_at({*obs}, obs->start);
    }
}

void invitation(std::string_view bytes) {
    auto invite = parse_calendar_invite(bytes, std::nullopt);
    if (!invite) return;
    Account account;
    account.email = "me@example.test";
    account.display_name = "Me, \"Myself\"";
    // Zeros instead of random bytes, with a fixed time of 0, give the builder the same inputs on
    // each replay.
    auto zeros = [](std::span<std::uint8_t> out) -> Result<> {
        for (auto& b : out) b = 0;
        return ok();
    };
    (void)build_calendar_reply(account, *invite, "ACCEPTED", 0, UiLanguage::English, zeros);
}

}  // namespace velta::mail::fuzz
