/*
 * Writes payload files below an open destination folder, either one named file or the entries of a
 * tar archive. Entry paths are split into plain components, and folders are entered one level at a
 * time, each opened relative to the descriptor of the one above. Both routes end in
 * `replace_with`, which fills a temporary file in the target folder and renames it over the final
 * name only when writing and closing have succeeded. A failure part-way through an archive ends
 * the unpacking, and files already renamed stay in place.
 */
#include "veltatransfer/package/payload_extract.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "veltatransfer/package/archive_read.h"

namespace velta::transfer {

namespace {

AppError os_failure(int err) { return AppError::message(std::strerror(err)); }

// Sole owner of a descriptor, with -1 meaning none. Moving leaves the source at -1, so a
// descriptor is closed once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test, a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool is_drive_prefix(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Splits at both kinds of slash and drops empty pieces, so leading, doubled and trailing
// separators vanish: "C:\a//b/" gives "a" and "b". "." and ".." are kept for the callers to judge.
std::vector<std::string> raw_components(std::string_view path) {
    if (is_drive_prefix(path)) path.remove_prefix(2);
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(std::move(cur));
            // Needed after the move as well, since a moved-from string has no specified content.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(std::move(cur));
    return parts;
}

// A sub-folder of `parent`, made when missing; a link there is never followed.
Result<Fd> enter_folder(int parent, const std::string& name) {
    // EEXIST is accepted for anything that holds the name, even a file or a link. The open below
    // is what tells a real folder from those.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return os_failure(errno);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link or a file where a folder should be: the entry would leave the destination.
        if (errno == ELOOP || errno == ENOTDIR)
            return AppError::message(name + ": " + std::strerror(errno) + " (not a folder of the destination)");
        return os_failure(errno);
    }
    return Fd(fd);
}

// Continues after short writes and retries when a signal interrupts. On false, `errno` still holds
// the cause, which callers read at once.
bool write_all_fd(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Eight random bytes become 16 hex digits, high half first: 0xaf gives "af". A failed or short
// read of random bytes throws instead of returning an error.
std::string temp_name() {
    std::uint8_t r[8];
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) throw std::runtime_error("getrandom");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".vltr-part-";
    for (auto b : r) {
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 15]);
    }
    return name;
}

using Producer = std::function<bool(int fd, std::string& fault)>;

// Creates `name` in `dir_fd` with whatever `produce` writes to the descriptor it is given. On
// false, `produce` must have set `fault`, which becomes the error text. The temporary file lies in
// the same folder, so the rename stays within one file system and readers see the old file or the
// complete new one.
Result<> replace_with(int dir_fd, const std::string& name, const Producer& produce, std::int64_t mtime) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temp_name();
        fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name that is already taken is worth another attempt; other errors would recur
        // with a new name.
        if (fd < 0 && errno != EEXIST) return os_failure(errno);
    }
    if (fd < 0) return os_failure(EEXIST);
    Fd file(fd);
    std::string fault;
    if (!produce(file.get(), fault)) {
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return AppError::message(fault);
    }
    // Set after the content, because writing would move the modification time again, and before
    // the close, because it needs the descriptor. A negative `mtime` keeps the time of writing.
    if (mtime >= 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = static_cast<time_t>(mtime);
        times[1].tv_nsec = 0;
        ::futimens(file.get(), times);
    }
    // Closed by hand because some file systems report a failed write only here, and the old file
    // must not be replaced in that case. `release` keeps the destructor from closing the number a
    // second time.
    if (::close(file.release()) != 0) {
        // Saved first, as the unlink may overwrite `errno`.
        const int e = errno;
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return os_failure(e);
    }
    // Over whatever holds the name, a planted link included: it is replaced, never followed.
    if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return os_failure(e);
    }
    return ok();
}

}  // namespace

// A ".." is not resolved but voids the whole path: "a/../b" returns nothing and sets the flag.
// "./a//b" gives "a" and "b", and "./" gives an empty list with the flag unset, so callers must
// check both results.
std::vector<std::string> safe_entry_components(std::string_view path, bool& has_parent_step) {
    has_parent_step = false;
    std::vector<std::string> kept;
    for (auto& part : raw_components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            has_parent_step = true;
            return {};
        }
        kept.push_back(std::move(part));
    }
    return kept;
}

// The caller owns the returned descriptor and must close it. The final open has no O_NOFOLLOW, so
// the destination itself may be a link to a folder; the ban on links begins below it.
Result<int> open_destination(const std::string& destination) {
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) return AppError::message(ec.message());
    const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    return fd;
}

Result<> replace_in_folder(int dir_fd, const std::string& name, std::span<const std::uint8_t> bytes,
                           std::int64_t mtime) {
    return replace_with(
        dir_fd, name,
        [&](int fd, std::string& fault) {
            if (write_all_fd(fd, bytes.data(), bytes.size())) return true;
            fault = std::strerror(errno);
            return false;
        },
        mtime);
}

Result<> write_single_file(int dir_fd, std::string_view filename, std::span<const std::uint8_t> bytes) {
    // Folders in the name are dropped, not created: "x/../report.pdf" is written as "report.pdf".
    // A name without a usable last part, such as "", "C:" or "a/..", is refused.
    auto parts = raw_components(filename);
    if (parts.empty() || parts.back() == "." || parts.back() == "..")
        return AppError::message("the package names no usable file name");
    return replace_in_folder(dir_fd, parts.back(), bytes);
}

Result<> unpack_tar_into(int dir_fd, std::span<const std::uint8_t> tar) {
    TarReader reader;
    if (!reader.open(tar)) return AppError::message(reader.fault());
    TarEntry entry;
    for (;;) {
        const TarStep step = reader.next(entry);
        if (step == TarStep::End) return ok();
        if (step == TarStep::Failed) return AppError::message(reader.fault());
        bool parent_step = false;
        const auto parts = safe_entry_components(entry.path, parent_step);
        // Such an entry is passed over and the rest of the archive is still unpacked.
        if (parent_step || parts.empty()) continue;
        // Links and devices are never made: only what they would point at could be reached.
        if (entry.kind != TarKind::File && entry.kind != TarKind::Directory) continue;
        // Each entry starts again from the destination. The duplicate lets `here` close its
        // descriptor at every level while the caller's `dir_fd` stays open.
        Fd here(::dup(dir_fd));
        if (here.get() < 0) return os_failure(errno);
        // For a file, the last component is the file's own name. `parts` is not empty at this
        // point, so the subtraction cannot wrap.
        const std::size_t folders = entry.kind == TarKind::Directory ? parts.size() : parts.size() - 1;
        for (std::size_t i = 0; i < folders; ++i) {
            VELTA_ASSIGN_OR_RETURN(Fd next, enter_folder(here.get(), parts[i]));
            here = std::move(next);
        }
        if (entry.kind == TarKind::Directory) continue;
        VELTA_TRY(replace_with(
            here.get(), parts.back(),
            [&](int fd, std::string& fault) {
                const bool ok = reader.stream_content([&](const std::uint8_t* p, std::size_t n) {
                    if (write_all_fd(fd, p, n)) return true;
                    fault = std::strerror(errno);
                    return false;
                });
                // An empty `fault` means the writing callback did not fail, so the reason for the
                // stop lies with the reader.
                if (!ok && fault.empty()) fault = reader.fault();
                return ok;
            },
            entry.has_mtime ? entry.mtime : -1));
    }
}

}  // namespace velta::transfer
