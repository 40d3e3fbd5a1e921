#include "platform/shell/fs_scope.h"

namespace velta::platform {

std::filesystem::path FsScope::normalized(const std::filesystem::path& path) {
    if (!path.is_absolute()) return {};
    std::filesystem::path n = path.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void FsScope::allow_file(const std::filesystem::path& path) {
    auto n = normalized(path);
    if (n.empty()) return;
    std::lock_guard lock(mutex_);
    files_.insert(n);
}

void FsScope::allow_directory(const std::filesystem::path& path) {
    auto n = normalized(path);
    if (n.empty()) return;
    std::lock_guard lock(mutex_);
    directories_.insert(n);
}

bool FsScope::allows(const std::filesystem::path& path) const {
    auto n = normalized(path);
    if (n.empty()) return false;
    std::lock_guard lock(mutex_);
    if (files_.count(n)) return true;
    for (const auto& dir : directories_) {
        if (n == dir) return true;
        auto rel = n.lexically_relative(dir);
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

}  // namespace velta::platform
