#pragma once
// The check of a folder name that the page hands in.

#include <string_view>

#include "core/result.h"

namespace velta::mail {

// A folder name holding CR, LF or NUL would end the IMAP command line and
// start another: refused as invalid before anything connects. `key` names
// the argument in the error.
Result<> check_folder_argument(std::string_view key, std::string_view name);

}  // namespace velta::mail
