#pragma once
// Fuzz entry points of the calendar code: each takes arbitrary bytes and
// must return without crashing. The seed corpus runs through them as an
// ordinary test; fuzz/calendar_fuzzer.cpp builds them with libFuzzer.

#include <string_view>

namespace velta::mail::fuzz {

void ical_reader(std::string_view bytes);  // reading, writing back, persons
void cal_times(std::string_view bytes);    // every date property with the zones of its calendar
void invitation(std::string_view bytes);   // the invitation and a reply to it

}  // namespace velta::mail::fuzz
