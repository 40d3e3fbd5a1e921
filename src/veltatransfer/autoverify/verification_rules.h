#pragma once
// How the verification mail and its code are recognised: the six-digit code
// in a text, in a subject naming the product, in the start of a body, or in
// the directory's own pair of headers, and the senders and subjects that
// rule a message out. Pure functions; the compiled pattern is shared.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::autoverify {

inline constexpr std::string_view kNonceHeader = "X-Corvane-Verify-Nonce";
inline constexpr std::string_view kCodeHeader = "X-Corvane-Code";
inline constexpr std::size_t kBodyCharacters = 4000;

// The distinct codes of `text` in order of first appearance: three digits,
// an optional space, no-break space or narrow no-break space, three digits,
// with no digit directly before or after. The bounds are looked at, not
// taken, so "123456 654321" holds two codes.
std::vector<std::string> find_verification_codes(std::string_view text);

// Starts, after leading blanks and lower-cased, with a reply or forward
// prefix ("re:", "re :", "fwd:", "fw:", "tr:", "aw:", "wg:", "rv:").
bool is_reply_or_forward_subject(std::string_view subject);

// The one code of a subject that names the product and is no reply or forward.
std::optional<std::string> subject_verification_code(std::string_view subject);

// The one code among the first 4000 characters of a body.
std::optional<std::string> body_verification_code(std::string_view body);

// The value of the first field `name` of a header block (UTF-8, invalid
// bytes replaced), its continuation lines joined by one space; the block
// ends at the first empty line.
std::optional<std::string> header_value_unfolded(std::string_view header_block, std::string_view name);

// The directory's code: the code header's six ASCII digits, only when the
// nonce header equals `nonce` byte for byte.
std::optional<std::string> header_verification_code(std::string_view header_block, std::string_view nonce);

// What lies between the first "<" and the last ">" when both are there in
// that order, else the whole text; trimmed and ASCII-lower-cased.
std::string normalize_sender_address(std::string_view text);

// A sender that may go into an IMAP search as it is: printable ASCII
// without blanks, exactly one "@".
bool is_plain_sender_address(std::string_view sender);

}  // namespace velta::autoverify
