#pragma once
// The process-wide UI language. Every user-facing text exists in French,
// English and German and is picked when it is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velta {

enum class UiLanguage : std::uint8_t { French = 0, English = 1, German = 2 };

UiLanguage ui_language();
void set_ui_language(UiLanguage lang);
// "fr", "en" or "de".
std::string_view ui_language_code(UiLanguage lang);
// Accepts "fr", "FR", " en ", "en-GB", "de_AT"; nullopt for anything else.
std::optional<UiLanguage> parse_ui_language(std::string_view text);

// Picks the variant for the current language (1 English, 2 German, else French).
std::string_view localized(std::string_view fr, std::string_view en, std::string_view de);

}  // namespace velta
