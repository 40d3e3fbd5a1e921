#pragma once
// The process's standard input replaced, for its lifetime, by a pipe that
// holds some text and stays open: a reader of standard input gets the text
// and then waits, as it would on a terminal, until release() closes it.

#include <string_view>

namespace velta::test {

class StdinPipe {
public:
    explicit StdinPipe(std::string_view text);
    ~StdinPipe();
    StdinPipe(const StdinPipe&) = delete;
    StdinPipe& operator=(const StdinPipe&) = delete;

    // Ends the input, so that a reader stuck on it goes on.
    void release();

private:
    int saved_ = -1;
    int writer_ = -1;
};

}  // namespace velta::test
