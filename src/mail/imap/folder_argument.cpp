/*
 * Refuses folder names containing CR, LF or NUL, and reports the argument's key without echoing
 * the name.
 */
#include "mail/imap/folder_argument.h"

#include <string>

namespace velta::mail {

Result<> check_folder_argument(std::string_view key, std::string_view name) {
    // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return AppError::invalid(std::string(key) + ": line break or NUL in the folder name");
    return ok();
}

}  // namespace velta::mail
