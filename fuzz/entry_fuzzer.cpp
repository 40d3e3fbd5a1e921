// libFuzzer driver for every entry: built by tools/build-fuzz.sh with clang,
// -DFUZZ_HEADER="mail/imap/fuzz_entries.h" -DFUZZ_ENTRY=velta::imap::fuzz::responses
// and so on, one binary per entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
