// libFuzzer driver for the calendar entries: -DFUZZ_ENTRY=ical_reader,
// cal_times or invitation; see fuzz/README.md.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/calendar/fuzz_entries.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY invitation
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velta::mail::fuzz::FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
