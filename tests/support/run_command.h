#pragma once
// Runs a program to its end with optional standard input; no shell.

#include <string>
#include <vector>

namespace velta::test {

struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace velta::test
