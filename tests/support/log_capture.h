#pragma once
// Captures the log lines of a test binary: the first use installs the
// process subscriber (default filter, no colour) writing to a temporary file.

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/log_subscriber.h"

namespace velta::test {

class LogCapture {
public:
    static LogCapture& get() {
        static LogCapture capture;
        return capture;
    }
    // Everything logged since the capture began.
    std::string text() const {
        std::fflush(file_);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A mark to read only what comes after it.
    std::size_t mark() const { return text().size(); }
    std::string since(std::size_t mark) const {
        std::string t = text();
        return mark < t.size() ? t.substr(mark) : std::string();
    }
    bool installed() const { return installed_; }

private:
    LogCapture() {
        char tmpl[] = "/tmp/corvane-log-XXXXXX";
        int fd = mkstemp(tmpl);
        path_ = tmpl;
        file_ = fdopen(fd, "w");
        log::LogConfig config;
        config.colour = false;
        installed_ = log::install(std::make_unique<log::LogSubscriber>(config, file_));
    }
    ~LogCapture() { std::remove(path_.c_str()); }
    std::string path_;
    std::FILE* file_ = nullptr;
    bool installed_ = false;
};

}  // namespace velta::test
