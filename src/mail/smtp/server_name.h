#pragma once
// Whether a configured host can be used as the TLS server name.

#include <optional>
#include <string>

namespace velta::mail {

// None when usable, otherwise why not.
std::optional<std::string> smtp_server_name_error(const std::string& host);

}  // namespace velta::mail
