#pragma once
// The one way this program starts a child. The program holds sockets, pipes
// and files without close-on-exec (the store's, the web view's, the
// relay's): the child gets the descriptors it is given and the standard
// streams, and every other descriptor is closed in it before it runs.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace velta::platform {

// As "ours" in a descriptor pair: the child's descriptor reads /dev/null.
inline constexpr int kNullDevice = -1;

struct ChildStart {
    std::vector<std::string> argv;  // argv[0]: the program
    bool search_path = false;       // argv[0] looked up on PATH
    // {this program's descriptor, the child's number}; a standard stream
    // not named here is the program's own.
    std::vector<std::pair<int, int>> descriptors;
    const posix_spawnattr_t* attributes = nullptr;
};

// 0 with the child's id in `pid`, or the errno of the failed start.
int start_child(const ChildStart& start, pid_t& pid);

}  // namespace velta::platform
