/*
 * Writes an executable shell script that appends its arguments and its piped input to two files
 * beside it, which calls() and input() read back later.
 */
#include "support/fake_tools.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace velta::test {

FakeTool::FakeTool(const std::filesystem::path& dir, const std::string& name, const std::string& body)
    : path_(dir / name), log_(dir / (name + ".args")), stdin_(dir / (name + ".stdin")) {
    std::ofstream out(path_);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string() << "'; done\n"
        << "echo -- >> '" << log_.string() << "'\n"
        << "if [ ! -t 0 ]; then cat >> '" << stdin_.string() << "'; fi\n"
        << body;
    // The script has to be closed before it is run: Linux refuses to execute a file that is still
    // open for writing.
    out.close();
    ::chmod(path_.c_str(), 0700);
}

std::vector<std::vector<std::string>> FakeTool::calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log_);
    std::string line;
    std::vector<std::string> current;
    // A run is added when its closing "--" is read, so a run without arguments gives an empty
    // vector.
    while (std::getline(in, line)) {
        if (line == "--") {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return out;
}

std::string FakeTool::input() const {
    std::ifstream in(stdin_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace velta::test
