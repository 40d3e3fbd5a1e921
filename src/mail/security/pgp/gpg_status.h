#pragma once
// Reading gpg's status text: only lines that begin with "[GNUPG:] " count;
// their words are split at every single space and the first word is the
// keyword, compared exactly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

// The lines of a text: ending at "\n", one "\r" before it dropped.
std::vector<std::string_view> text_lines(std::string_view text);
// The words of every status line, in order (empty words kept).
std::vector<std::vector<std::string_view>> gpg_status_lines(std::string_view status);

// True when "DECRYPTION_OKAY" was reported and no integrity failure was.
bool decryption_succeeded(std::string_view status);
// The last word of the first "VALIDSIG" line, when it is a plausible fingerprint.
std::optional<std::string> signer_fingerprint(std::string_view status);

}  // namespace velta::mail
