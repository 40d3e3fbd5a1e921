#include "support/shared_fixture_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velta::test {

namespace fs = std::filesystem;

namespace {

// Held while the set is looked at or made: the run's processes start together.
class FolderLock {
public:
    explicit FolderLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

}  // namespace

void fill_fixture_set(const std::string& name, const std::string& dest,
                      const std::function<void(const std::string& dir)>& make) {
    const char* shared = std::getenv("CORVANE_TEST_SHARED_DIR");
    if (!shared || !*shared) {
        make(dest);
        return;
    }
    const fs::path root(shared);
    fs::create_directories(root);
    FolderLock lock(root / (name + ".lock"));
    const fs::path set = root / name;
    const fs::path done = root / (name + ".done");
    if (!fs::exists(done)) {
        // A maker that failed in another process left a partial set: start over.
        fs::remove_all(set);
        fs::create_directories(set);
        make(set.string());
        std::ofstream(done.string()) << "made\n";
    }
    fs::copy(set, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace velta::test
