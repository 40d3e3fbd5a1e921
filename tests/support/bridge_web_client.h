#pragma once
// Drives the independent bridge web client (tests/bridge/web_client, Node):
// commands go to its standard input one JSON line each, events come back one
// JSON line each and wait in order until a test takes them.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "support/patience.h"

namespace velta::test {

class BridgeWebClient {
public:
    BridgeWebClient();
    ~BridgeWebClient();
    BridgeWebClient(const BridgeWebClient&) = delete;
    BridgeWebClient& operator=(const BridgeWebClient&) = delete;

    // False when Node or the client's packages are missing (setup not run).
    bool started() const { return pid_ > 0; }
    void send(const json::Value& command);
    // The next event named `ev`, skipping (and keeping) none: events before it
    // of another name are dropped. None after `limit` (the client's start, its
    // packages' import included, is slow on a loaded machine).
    std::optional<json::Value> next(std::string_view ev, std::chrono::milliseconds limit = kPatience);
    // The next event whatever its name.
    std::optional<json::Value> next_any(std::chrono::milliseconds limit = kPatience);

    // Runs the client once in vector mode on `input`.
    static std::optional<json::Value> vectors(const json::Value& input);
    static std::string script_dir();

private:
    bool read_line(std::chrono::milliseconds limit, std::string& line);
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace velta::test
