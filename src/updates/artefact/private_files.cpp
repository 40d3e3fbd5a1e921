/*
 * Creates the private folders and files that update artefacts are written to, and removes them
 * afterwards. Creation reports failures as an AppError, while removal ignores them.
 */
#include "updates/artefact/private_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/private_files.h"
#include "core/thread_marks.h"

namespace velta::updates {

Result<std::filesystem::path> make_private_work_dir(const std::filesystem::path& parent, std::string_view prefix) {
    auto made = ensure_private_dir(parent);
    if (!made.ok()) return made.error();
    std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in the string's own buffer, so `tmpl` holds the real folder name
    // afterwards.
    if (!::mkdtemp(tmpl.data())) return AppError::io(std::strerror(errno));
    return std::filesystem::path(tmpl);
}

void remove_work_dir(const std::filesystem::path& dir) {
    refuse_blocking_call("folder removal (update work folder)");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void remove_work_files(std::initializer_list<std::filesystem::path> files) {
    refuse_blocking_call("file removal (update artefacts)");
    // Each file has its own error code, so one that cannot be removed does not keep the others.
    for (const auto& file : files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

Result<OwnedFile> create_private_file(const std::filesystem::path& path) {
    // Opened for reading too, because decode_into_mapping maps this descriptor with PROT_READ. The
    // 0600 mode holds from creation, with no moment of wider rights.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return AppError::io(std::strerror(errno));
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return AppError::io(std::strerror(errno));
    }
    // The stream now owns the descriptor; closing it closes both.
    return OwnedFile(f);
}

}  // namespace velta::updates
