#pragma once
// The AppImage file an install of this run wrote, known by its identity, so
// that the restart starts that very file and nothing put in its place since.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>

namespace velta::updates {

struct WrittenImage {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

struct WrittenImageSlot {
    std::mutex mutex;
    std::optional<WrittenImage> value;
};

}  // namespace velta::updates
