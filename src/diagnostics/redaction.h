#pragma once
// Redaction of texts that leave the machine in a crash report: e-mail
// addresses become "[email]", the user's folder under a home or profile
// directory becomes "[user]".

#include <string>
#include <string_view>

namespace velta::diagnostics {

std::string redact_text(std::string_view text);

}  // namespace velta::diagnostics
