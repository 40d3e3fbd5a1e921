#pragma once
// How long a test waits for what should come before it calls it a hang. The
// bound is only the verdict on a hang, never a measure of the test, so it is
// generous enough for the sanitized build on a loaded two-core machine, where
// a TLS session took over 20 s and the Node web client's start over 10 s.

#include <chrono>
#include <thread>

namespace velta::test {

inline constexpr std::chrono::seconds kPatience{120};

// Looks at `done` every millisecond (not spinning: a busy wait adds to the
// load it waits through) until it holds or `bound` has passed.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = kPatience) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velta::test
