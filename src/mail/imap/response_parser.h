#pragma once
// The IMAP response reader: pure functions over bytes, no socket.
//
// ResponseFramer finds where one response ends in a growing buffer: it
// follows lines and skips literals by their announced count (never looking
// for line ends inside them), resumes where it stopped when more bytes
// come, and holds the line length and the literal size to their caps.
// parse_response then reads one complete response into its typed form,
// holding nesting to its cap. Crossing a cap is an error, never a crash or
// a runaway allocation.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "mail/imap/response.h"

namespace velta::imap {

struct ParseLimits {
    std::size_t max_line = 1 << 20;          // one line outside literals
    std::size_t max_literal = 256u << 20;    // one literal
    int max_depth = 48;                      // parenthesised data and body parts
};

class ResponseFramer {
public:
    enum class State { NeedMore, Complete, Error };
    struct Outcome {
        State state = State::NeedMore;
        std::size_t length = 0;  // Complete: bytes of the response
        std::string error;       // Error
    };

    explicit ResponseFramer(ParseLimits limits = {}) : limits_(limits) {}
    // `bytes` starts at the response and only grows between calls until the
    // response is complete; call reset() before the next one.
    Outcome scan(std::string_view bytes);
    void reset() { pos_ = line_start_ = 0; literal_end_ = 0; }

private:
    ParseLimits limits_;
    std::size_t pos_ = 0;
    std::size_t line_start_ = 0;
    std::size_t literal_end_ = 0;  // > 0 while a literal is awaited
};

// One complete response (as framed, CRLF included); the error text on failure.
std::variant<Response, std::string> parse_response(std::string_view frame, const ParseLimits& limits = {});

}  // namespace velta::imap
