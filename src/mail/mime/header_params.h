#pragma once
// The parameters of a Content-Type or Content-Disposition style value, with
// RFC 2231 values decoded: continuations (name*0, name*1, ...) joined in
// order, percent-encoded pieces (name*, name*0*) decoded and their charset
// applied, so that callers see "boundary" and its text whatever the form.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

using HeaderParams = std::vector<std::pair<std::string, std::string>>;  // names lower case

// The parameters after the value's first ";": quoted strings unquoted, in
// the order of first appearance. An extended form wins over a plain
// parameter of the same name.
HeaderParams parse_header_params(std::string_view header_value);

// The same decoding over parameters already split (names lower case,
// values unquoted), as an IMAP body structure lists them.
HeaderParams decode_rfc2231_params(HeaderParams raw);

}  // namespace velta::mail
