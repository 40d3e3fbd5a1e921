#pragma once
// Pure work over the positions 0..n of a range, cut into parts of nearly
// equal size: every part but the first is handed to the runner as a side
// job, the caller does the first itself and then joins the others (running
// any that no thread took). The work of one part must touch only what
// belongs to its positions.

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "core/side_job.h"

namespace velta {

// Calls `work(part, begin, end)` once for each of at most `parts` parts of
// [0, n), none empty; returns when all have run. The first exception of a
// part (the caller's own first) is rethrown once every part has run.
template <class Work>
void for_each_part_beside(const RunBeside& runner, std::size_t n, std::size_t parts, const Work& work) {
    if (n == 0) return;
    if (parts == 0) parts = 1;
    if (parts > n) parts = n;
    if (!runner) parts = 1;
    auto bound = [&](std::size_t p) { return n * p / parts; };
    std::vector<std::unique_ptr<SideJob<bool>>> others;
    others.reserve(parts - 1);
    for (std::size_t p = 1; p < parts; ++p)
        others.push_back(std::make_unique<SideJob<bool>>(runner, [&work, p, begin = bound(p), end = bound(p + 1)] {
            work(p, begin, end);
            return true;
        }));
    // The side jobs reach into this frame: every part has run before it
    // ends, also when one of them throws.
    std::exception_ptr first;
    try {
        work(std::size_t{0}, std::size_t{0}, bound(1));
    } catch (...) {
        first = std::current_exception();
    }
    for (auto& job : others) {
        try {
            job->join();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace velta
