#pragma once
// What the SMTP sink tells the benchmark, through a small file both map:
// the messages and message bytes it accepted and its own peak memory. The
// sink keeps nothing else, so the sender's figures are the sender's own.

#include <atomic>
#include <cstdint>

namespace velta::bench {

struct SinkCounters {
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> connections{0};
    std::atomic<std::uint64_t> peak_kib{0};
};

}  // namespace velta::bench
