#pragma once
// Starting a system program (pkexec) with an argument list and waiting for
// it; blocking, so callers run it on the blocking pool.

#include <optional>
#include <string>
#include <vector>

namespace velta::updates {

struct ChildExit {
    int start_errno = 0;      // non-zero: the program could not be started (ENOENT: not there)
    std::optional<int> code;  // none: ended by a signal
    int signal = 0;
};

// Standard streams inherited; with `input`, standard input reads it instead.
ChildExit run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt);

}  // namespace velta::updates
