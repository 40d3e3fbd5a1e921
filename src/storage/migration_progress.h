#pragma once
// Progress of the migration steps of one open, as a fraction of the steps
// counted beforehand; nothing is reported when none were counted.

#include <algorithm>
#include <cstdint>
#include <functional>

namespace velta::storage {

struct MigrationProgress {
    std::function<void(float)> callback;
    std::uint64_t total_steps = 0;
    std::uint64_t done_steps = 0;

    void tick() {
        ++done_steps;
        if (total_steps > 0 && callback)
            callback(std::min(static_cast<float>(done_steps) / static_cast<float>(total_steps), 1.0f));
    }
    // Progress inside the current step, x in [0, 1].
    void partial(double x) {
        if (total_steps == 0 || !callback) return;
        float fx = static_cast<float>(std::clamp(x, 0.0, 1.0));
        callback(std::min((static_cast<float>(done_steps) + fx) / static_cast<float>(total_steps), 1.0f));
    }
};

inline void progress_tick(MigrationProgress& p) { p.tick(); }
inline void progress_partial(MigrationProgress& p, double x) { p.partial(x); }

}  // namespace velta::storage
