#pragma once
// The application data directory holds mail, keys' companions and tokens:
// it and everything the program writes there are the user's alone
// (directories 0700, files 0600).

#include <filesystem>

#include "core/result.h"

namespace velta {

// Creates `dir` (missing parents with the usual modes) as 0700. An existing
// directory, or anything inside it, that other users may read is narrowed
// (group and other bits removed) with a warning. Symbolic links are left alone.
Result<> ensure_private_dir(const std::filesystem::path& dir);

// Creates `file` empty as 0600 when it does not exist; an existing file that
// other users may read is narrowed.
Result<> ensure_private_file(const std::filesystem::path& file);

// Narrows an existing file to owner-only access; an absent file is no error.
Result<> narrow_to_owner(const std::filesystem::path& file);

}  // namespace velta
