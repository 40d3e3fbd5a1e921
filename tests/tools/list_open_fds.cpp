// Prints every descriptor this program started with beyond the standard
// three, one "<fd> <target>" a line: the program the restart and child tests start.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 2;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own) continue;
        char target[PATH_MAX] = {};
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        std::printf("%d %s\n", fd, n > 0 ? target : "?");
    }
    ::closedir(dir);
    return 0;
}
