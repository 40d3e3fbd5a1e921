#pragma once
// Header values as they go on the wire: RFC 2047 encoded words for anything
// that is not printable ASCII, quoted phrases, MIME parameters (RFC 2231 when
// not ASCII) and folding at 78 columns. A value holding CR, LF or another
// control character only ever appears inside an encoded word or a
// percent-encoded parameter, so no caller can add header lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

// The value unchanged when every byte is printable ASCII (0x20..0x7E);
// otherwise one "=?UTF-8?B?...?=" word of the whole value, never split.
std::string encode_header_word(std::string_view value);

// True when every byte is 0x20..0x7E.
bool is_printable_ascii(std::string_view value);

// An unstructured value (Subject, extra headers): kept as written when it is
// printable ASCII that a reader gives back unchanged and folds within 78
// columns, otherwise a run of encoded words split at character boundaries,
// each short enough for a 78-column line after `name`.
std::string encode_unstructured(std::string_view name, std::string_view value);

// A display name: an atom phrase, a quoted string, or encoded words (also
// for ASCII whose unbroken run would not fit a 78-column line).
std::string encode_phrase(std::string_view name);

// One MIME parameter "; name=value" (without the leading "; "): a token,
// a quoted string, or the RFC 2231 form (continued when long).
std::string encode_parameter(std::string_view name, std::string_view value);

// "Name: value" folded at spaces so that lines stay within 78 columns where
// the value allows, ending with CRLF. A first word that does not fit after
// the name goes on a continuation line of its own.
std::string fold_header(std::string_view name, std::string_view value);

}  // namespace velta::mail
