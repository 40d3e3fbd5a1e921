#pragma once
// Where a downloaded artefact waits between its verification and its
// install: a fresh folder only this user can enter, created exclusively,
// and files opened without following links.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"

namespace velta::updates {

// A new 0700 folder "prefix-XXXXXX" inside `parent` (created 0700 when missing).
Result<std::filesystem::path> make_private_work_dir(const std::filesystem::path& parent, std::string_view prefix);

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Creates `path` 0600 for writing; fails when anything, a link included, is already there.
Result<OwnedFile> create_private_file(const std::filesystem::path& path);

// Blocking (a work folder holds hundreds of MB): on the blocking pool.
// Whatever is left of them goes; a missing one is no error.
void remove_work_dir(const std::filesystem::path& dir);
void remove_work_files(std::initializer_list<std::filesystem::path> files);

}  // namespace velta::updates
