#pragma once
// Starting a system program (pkexec, dpkg-query, gpg, dpkg-deb) with an
// argument list and waiting for it; blocking, so callers run it on the
// blocking pool. The child holds its own pipes and the standard streams,
// none of the program's other descriptors.

#include <optional>
#include <string>
#include <vector>

namespace velta::updates {

struct ChildExit {
    int start_errno = 0;      // non-zero: the program could not be started (ENOENT: not there)
    std::optional<int> code;  // none: ended by a signal, or its end unknown
    int signal = 0;
    int wait_errno = 0;  // non-zero: the wait could not read how it ended
    std::string output;  // standard output, when captured
    std::string errors;  // standard error, when captured
};

enum class ChildOutput { inherited, captured };

// Captured: standard output and standard error each kept (a tool's
// complaints are its own, not the program's); inherited: both are the
// program's. With `input`, standard input reads it instead (written whole
// before the output is read: give a captured child only what it reads before
// it writes much); a captured child without input reads /dev/null.
ChildExit run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt,
                    ChildOutput output = ChildOutput::inherited);

// The exit code of a child that ran and exited, or none.
inline std::optional<int> exit_code(const ChildExit& exit) {
    if (exit.start_errno != 0) return std::nullopt;
    return exit.code;
}

}  // namespace velta::updates
