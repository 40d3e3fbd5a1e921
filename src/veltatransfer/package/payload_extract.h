#pragma once
// Writing a payload under one destination folder and nowhere else: every
// step is relative to the folder's descriptor, no path passes through a
// link, files are written under a temporary name and renamed over the
// final one, and link and device entries are never made.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::transfer {

// The components of an entry path that stay: "/" and "\" separate, drive
// and root prefixes and "." go; none when a ".." occurs (the entry is
// skipped) or nothing remains.
std::vector<std::string> safe_entry_components(std::string_view path, bool& has_parent_step);

// The destination with its missing parents; the OS text on failure.
Result<int> open_destination(const std::string& destination);
// A tar archive unpacked below `dir_fd`; the reader's or OS text on failure.
Result<> unpack_tar_into(int dir_fd, std::span<const std::uint8_t> tar);
// One file named by the final component of `filename`.
Result<> write_single_file(int dir_fd, std::string_view filename, std::span<const std::uint8_t> bytes);
// Writes `bytes` to `name` in `dir_fd` through a temporary name and a rename.
Result<> replace_in_folder(int dir_fd, const std::string& name, std::span<const std::uint8_t> bytes,
                           std::int64_t mtime = -1);

}  // namespace velta::transfer
