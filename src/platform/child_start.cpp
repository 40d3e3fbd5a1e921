#include "platform/child_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velta::platform {

int start_child(const ChildStart& start, pid_t& pid) {
    if (start.argv.empty()) return ENOENT;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int highest = 2;
    for (const auto& [ours, theirs] : start.descriptors) {
        if (ours == kNullDevice) posix_spawn_file_actions_addopen(&actions, theirs, "/dev/null", O_RDONLY, 0);
        else posix_spawn_file_actions_adddup2(&actions, ours, theirs);
        highest = std::max(highest, theirs);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
    std::vector<char*> args;
    for (const auto& a : start.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = start.search_path
                       ? ::posix_spawnp(&pid, args[0], &actions, start.attributes, args.data(), environ)
                       : ::posix_spawn(&pid, args[0], &actions, start.attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace velta::platform
