#pragma once
// How a sender's domain is shown: internationalised domains in Unicode
// unless they may imitate another domain, then in their xn-- form.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/mail_security.h"

namespace velta::mail {

std::optional<DomainDisplay> domain_display(std::string_view address);
// Lower-case form and the label-wise Punycode decoding of it.
std::pair<std::string, std::string> decode_idn_labels(std::string_view domain);
std::optional<std::string> punycode_decode(std::string_view label);  // without "xn--"
bool has_invisible_chars(std::string_view text);
std::string replace_invisible_chars(std::string_view text);

}  // namespace velta::mail
