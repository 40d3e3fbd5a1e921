#pragma once
// A stand-in for a system program: a shell script that records each run's
// arguments (one per line, runs separated by a line "--") and its standard
// input, then runs the given body with the same arguments.

#include <filesystem>
#include <string>
#include <vector>

namespace velta::test {

class FakeTool {
public:
    FakeTool(const std::filesystem::path& dir, const std::string& name, const std::string& body);

    std::string path() const { return path_.string(); }
    // The arguments of every run, in order.
    std::vector<std::vector<std::string>> calls() const;
    // Everything the runs read on standard input, concatenated.
    std::string input() const;

private:
    std::filesystem::path path_, log_, stdin_;
};

}  // namespace velta::test
