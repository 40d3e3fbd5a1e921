/*
 * Works on paths as text, through std::filesystem's lexical functions; only resolve asks the
 * system for something, the working directory. Symlinks are not followed and paths need not exist.
 * Results lose trailing separators, and a path without the requested component gives an error, not
 * an empty string.
 */
#include "platform/plugins/path_ops.h"

#include <filesystem>

namespace velta::platform::path_ops {

namespace fs = std::filesystem;

namespace {
// Stops at one character so that the root "/" survives; "/a/b//" becomes "/a/b".
std::string without_trailing_separator(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

std::string join(const std::vector<std::string>& parts) {
    fs::path p;
    // Empty parts are skipped because appending one would only add a separator.
    for (const auto& part : parts)
        if (!part.empty()) p /= part;
    return without_trailing_separator(p.lexically_normal().string());
}

Result<std::string> basename(std::string_view path, std::string_view ext) {
    fs::path p = without_trailing_separator(std::string(path));
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return AppError::invalid("path has no last component: " + std::string(path));
    if (!ext.empty()) {
        std::string suffix = ext.front() == '.' ? std::string(ext) : "." + std::string(ext);
        // The strict comparison keeps a name that is nothing but the suffix: with ext "txt",
        // "b.txt" gives "b" but ".txt" stays ".txt".
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    }
    return name;
}

Result<std::string> dirname(std::string_view path) {
    fs::path p = without_trailing_separator(std::string(path));
    fs::path parent = p.parent_path();
    // A bare name such as "a" has an empty parent, and "/" is its own parent; both are errors,
    // while "/a" gives "/".
    if (parent.empty() || parent == p) return AppError::invalid("path has no parent directory: " + std::string(path));
    return parent.string();
}

Result<std::string> extname(std::string_view path) {
    fs::path p = without_trailing_separator(std::string(path));
    std::string e = p.extension().string();
    // "a.tar.gz" gives "gz". A lone dot, as in "a.", and a leading-dot name such as ".profile"
    // have no extension.
    if (e.size() < 2) return AppError::invalid("path has no extension: " + std::string(path));
    return e.substr(1);
}

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    return without_trailing_separator(fs::path(std::string(path)).lexically_normal().string());
}

// An absolute part discards what came before it. From /w, {"a", "../b"} gives "/w/b" and {"a",
// "/x"} gives "/x".
std::string resolve(const std::vector<std::string>& parts) {
    fs::path p = fs::current_path();
    for (const auto& part : parts)
        if (!part.empty()) p /= part;
    return without_trailing_separator(p.lexically_normal().string());
}

bool is_absolute(std::string_view path) { return fs::path(std::string(path)).is_absolute(); }

}  // namespace velta::platform::path_ops
