/*
 * Turns a security word into its enum value by comparing it with ASCII case folding, independent
 * of the locale.
 */
#include "records/account.h"

namespace velta {

namespace {
// Only `text` is folded, so `lower_word` must already be lower case.
bool equals_ascii_nocase(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}
}  // namespace

Security security_from_text(std::string_view text) {
    if (equals_ascii_nocase(text, "none")) return Security::None;
    if (equals_ascii_nocase(text, "starttls")) return Security::Starttls;
    return Security::Ssl;
}

}  // namespace velta
