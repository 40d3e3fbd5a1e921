/*
 * Writes, syncs and closes the temporary file before renaming it over the target, and removes it
 * again on each failure after its creation.
 */
#include "commands/veltatransfer/bundle_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velta::commands {

namespace {

AppError io_error(int err) { return AppError::io(std::error_code(err, std::generic_category())); }

// A write may take fewer bytes than offered: if 4 of 10 are taken, the view shrinks to the other 6
// and the loop goes on. An interrupted call is repeated; on other errors errno is left for the
// caller.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<> replace_file_contents(const std::filesystem::path& target, std::string_view contents) {
    // A bare name such as out.bin has no parent path, so "." is used and the template becomes
    // ./.out.bin.XXXXXX. Staying in the target's folder keeps the rename within one directory.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X characters in temp itself, so from here on temp holds the real name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return io_error(errno);
    // A public bundle: readable like any file the user saves.
    const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, contents) && ::fsync(fd) == 0;
    // Saved before close, which can overwrite errno; it only has meaning when written is false. In
    // that case this first error is reported, whatever close returns.
    const int write_err = errno;
    if (::close(fd) != 0 && written) {
        const int err = errno;
        ::unlink(temp.c_str());
        return io_error(err);
    }
    if (!written) {
        ::unlink(temp.c_str());
        return io_error(write_err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return io_error(err);
    }
    return ok();
}

}  // namespace velta::commands
