/*
 * Recognises a pasted pairing text and splits it into its two parts, or gives nullopt so the
 * caller can treat the input as something else.
 */
#include "bridge/pairing_input.h"

#include "core/unicode_trim.h"

namespace velta::bridge {

namespace {

constexpr std::string_view kPairingPrefix = "corvane-web:";

bool is_pairing_part(std::string_view s) {
    if (s.size() != 22) return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<PairingInput> bridge_parse_pairing_input(std::string_view input) {
    std::string_view text = trim_unicode_whitespace(input);
    if (!text.starts_with(kPairingPrefix)) return std::nullopt;
    text.remove_prefix(kPairingPrefix.size());
    // The first colon splits the text. A further colon would land in the fingerprint and be
    // refused there, as would trailing text, because each part has a fixed length and alphabet.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view channel = text.substr(0, colon);
    const std::string_view fingerprint = text.substr(colon + 1);
    if (!is_pairing_part(channel) || !is_pairing_part(fingerprint)) return std::nullopt;
    return PairingInput{std::string(channel), std::string(fingerprint)};
}

}  // namespace velta::bridge
