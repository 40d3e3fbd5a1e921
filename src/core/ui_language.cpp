/*
 * Holds the UI language as one atomic byte, which ui_language turns back into the enum and
 * localized uses to pick among three texts. The parser and the code function work on their
 * arguments alone and leave the current language untouched.
 */
#include "core/ui_language.h"

#include <atomic>

#include "core/unicode_trim.h"

namespace velta {

namespace {
// A single byte read by any thread; relaxed ordering is enough, each text is
// selected by one read.
std::atomic<std::uint8_t> g_language{0};
}  // namespace

UiLanguage ui_language() {
    auto v = g_language.load(std::memory_order_relaxed);
    // A byte other than 1 or 2 reads as French, as in the other fallbacks here.
    return v == 1 ? UiLanguage::English : v == 2 ? UiLanguage::German : UiLanguage::French;
}

void set_ui_language(UiLanguage lang) {
    g_language.store(static_cast<std::uint8_t>(lang), std::memory_order_relaxed);
}

std::string_view ui_language_code(UiLanguage lang) {
    switch (lang) {
        case UiLanguage::English: return "en";
        case UiLanguage::German: return "de";
        default: return "fr";
    }
}

std::optional<UiLanguage> parse_ui_language(std::string_view text) {
    std::string_view code = trim_unicode_whitespace(text);
    // "de_AT" is cut to "de". Without a separator find_first_of gives npos, and substr keeps the
    // whole text.
    code = code.substr(0, code.find_first_of("_-"));
    // Guards the two index reads below: empty text and longer codes such as "eng" end here.
    if (code.size() != 2) return std::nullopt;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    char a = lower(code[0]);
    char b = lower(code[1]);
    if (a == 'f' && b == 'r') return UiLanguage::French;
    if (a == 'e' && b == 'n') return UiLanguage::English;
    if (a == 'd' && b == 'e') return UiLanguage::German;
    return std::nullopt;
}

std::string_view localized(std::string_view fr, std::string_view en, std::string_view de) {
    switch (ui_language()) {
        case UiLanguage::English: return en;
        case UiLanguage::German: return de;
        default: return fr;
    }
}

}  // namespace velta
