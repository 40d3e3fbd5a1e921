// libFuzzer driver: built with clang and -fsanitize=fuzzer,address, one binary
// per entry (-DFUZZ_ENTRY=tnef and so on); see fuzz/README.md.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/mime/fuzz_entries.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY parse_and_extract
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velta::mail::fuzz::FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
