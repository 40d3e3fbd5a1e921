#pragma once
// One entry point per decoder for fuzzing: each takes arbitrary bytes and must
// return without crashing, whatever the input. The seed corpora run through
// them as ordinary tests; fuzz/ builds them with libFuzzer under clang.

#include <string_view>

namespace velta::mail::fuzz {

void parse_and_extract(std::string_view bytes);  // the adapter with extraction
void encoded_words(std::string_view bytes);
void transfer_decoding(std::string_view bytes);  // quoted-printable and base64
void charsets(std::string_view bytes);
void flowed(std::string_view bytes);
void rtf(std::string_view bytes);
void tnef(std::string_view bytes);               // TNEF and MAPI
void digest(std::string_view bytes);
void metadata(std::string_view bytes);

}  // namespace velta::mail::fuzz
