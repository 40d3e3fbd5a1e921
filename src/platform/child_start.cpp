/*
 * Builds the file actions and argument list for one posix_spawn call. Any step that fails returns
 * its error number before a child exists.
 */
#include "platform/child_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velta::platform {

int start_child(const ChildStart& start, pid_t& pid) {
    if (start.argv.empty()) return ENOENT;
    posix_spawn_file_actions_t actions;
    if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    // Declared only after a successful init, so each later return destroys a list that was set up.
    struct Destroy {
        posix_spawn_file_actions_t* a;
        ~Destroy() { posix_spawn_file_actions_destroy(a); }
    } destroy{&actions};
    // An action that cannot be added would start the child without it (a
    // standard stream that is the program's, a descriptor left open).
    int highest = 2;
    for (const auto& [ours, theirs] : start.descriptors) {
        const int rc = ours == kNullDevice
                           ? posix_spawn_file_actions_addopen(&actions, theirs, "/dev/null", O_RDONLY, 0)
                           : posix_spawn_file_actions_adddup2(&actions, ours, theirs);
        if (rc != 0) return rc;
        highest = std::max(highest, theirs);
    }
    // Actions run in the order added. This one comes last because it may close the descriptors the
    // dup2 actions copy from: for {9, 3} it closes from 4 up, 9 included.
    if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1); rc != 0) return rc;
    std::vector<char*> args;
    for (const auto& a : start.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return start.search_path ? ::posix_spawnp(&pid, args[0], &actions, start.attributes, args.data(), environ)
                             : ::posix_spawn(&pid, args[0], &actions, start.attributes, args.data(), environ);
}

}  // namespace velta::platform
