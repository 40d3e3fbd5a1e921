#pragma once
// Code-point text and the character classes of the tokenizer components,
// answered by ICU. Tokenizer stages work on UTF-32 so a character is one
// element; vocabularies are keyed by UTF-8.

#include <string>
#include <string_view>

namespace velta::search::tok {

// Invalid UTF-8 is read as U+FFFD.
std::u32string utf32_from_utf8(std::string_view text);
std::string utf8_from_utf32(std::u32string_view text);
std::string utf8_of(char32_t c);
void append_utf8(std::string& out, char32_t c);

bool is_white_space(char32_t c);    // the White_Space property
bool is_punctuation(char32_t c);    // ASCII punctuation or a P* category
bool is_numeric(char32_t c);        // Nd, Nl or No
bool is_mark(char32_t c);           // Mn, Mc or Me
bool is_other(char32_t c);          // a C* category (controls, format, unassigned...)
bool is_cjk_ideograph(char32_t c);  // the CJK blocks a BERT normaliser pads with spaces

// Lower-cased one character at a time (full mappings, no context).
std::u32string lower_each(std::u32string_view text);

enum class NormalForm { Nfc, Nfd, Nfkc, Nfkd };
std::u32string normalize_form(std::u32string_view text, NormalForm form);

}  // namespace velta::search::tok
