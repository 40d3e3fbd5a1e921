#pragma once
// The paths the file-system plugin may reach: only those the user picked in a
// native dialog (a chosen file exactly, a chosen folder with all beneath it).

#include <filesystem>
#include <mutex>
#include <set>

namespace velta::platform {

class FsScope {
public:
    void allow_file(const std::filesystem::path& path);
    void allow_directory(const std::filesystem::path& path);
    // Relative paths, and paths that climb out with "..", never match.
    bool allows(const std::filesystem::path& path) const;

    // Absolute and lexically normal, without a trailing separator; empty when relative.
    static std::filesystem::path normalized(const std::filesystem::path& path);

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> directories_;
};

}  // namespace velta::platform
