/*
 * Creates the data directory and files with owner-only modes and takes group and other access away
 * from existing ones. All narrowing goes through `narrow`, which reports whether it changed
 * anything; `ensure_private_dir` uses that answer for its warnings, `narrow_to_owner` drops it.
 */
#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/log.h"

namespace velta {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::platform::private_files";
constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Removes the group and other bits of what `path` names, not following a
// link; true when something changed. An absent path changes nothing.
Result<bool> narrow(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return AppError::io(last_error());
    }
    if (S_ISLNK(st.st_mode) || (st.st_mode & kOthers) == 0) return false;
    // Keeps the owner's bits and the set-id and sticky bits: 0644 becomes 0600, 0755 becomes 0700.
    if (::chmod(path.c_str(), st.st_mode & 07700 & ~kOthers) != 0) return AppError::io(last_error());
    return true;
}

}  // namespace

Result<> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
        // The mode is given at creation, so the directory never exists with wider access. EEXIST
        // means something appeared after the check above; it goes on to be narrowed like any
        // existing directory.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io(last_error());
    }
    VELTA_ASSIGN_OR_RETURN(bool narrowed, narrow(dir));
    if (narrowed) log::warn(kLog, "dossier de données {} lisible par d'autres utilisateurs : ramené à 0700", dir.string());
    std::size_t inside = 0;
    auto it = std::filesystem::recursive_directory_iterator(
        dir, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // An entry that cannot be narrowed is logged and the walk goes on; only a failure on `dir`
        // itself makes the function fail.
        auto r = narrow(it->path());
        if (!r.ok()) log::warn(kLog, "droits de {} non restreints : {}", it->path().string(), r.error().text());
        else if (*r) ++inside;
    }
    if (inside > 0)
        log::warn(kLog, "{} élément(s) du dossier de données {} lisibles par d'autres utilisateurs : restreints",
                  inside, dir.string());
    return ok();
}

Result<> ensure_private_file(const std::filesystem::path& file) {
    // O_EXCL makes creation and the check for an existing file one step, so a file that is already
    // there is neither opened nor truncated, only narrowed below.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return ok();
    }
    if (errno != EEXIST) return AppError::io(last_error());
    return narrow_to_owner(file);
}

Result<> narrow_to_owner(const std::filesystem::path& file) {
    VELTA_TRY(narrow(file));
    return ok();
}

}  // namespace velta
