/*
 * Swaps descriptor 0 for a pipe filled beforehand, and puts the saved one back on destruction.
 */
#include "support/stdin_pipe.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace velta::test {

StdinPipe::StdinPipe(std::string_view text) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // Nothing reads yet, so the text must fit in the pipe's buffer.
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("pipe write");
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    writer_ = fds[1];
}

StdinPipe::~StdinPipe() {
    release();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    // Clears an end-of-file mark left by the pipe.
    std::clearerr(stdin);
}

void StdinPipe::release() {
    if (writer_ < 0) return;
    ::close(writer_);
    writer_ = -1;
}

}  // namespace velta::test
