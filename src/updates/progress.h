#pragma once
// "zav://progression": how far an update has come. Downloads report after
// every chunk; the reporter lets through a change of stage, the end of a
// download, each hundredth of a known total (each MiB of an unknown one)
// and otherwise at most one report per 150 ms.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace velta::updates {

inline constexpr std::string_view kProgressEvent = "zav://progression";

enum class ProgressStage : std::uint8_t { Telechargement, Verification, Installation, Redemarrage };
enum class ProgressSource : std::uint8_t { Patch, CompletZst, Complet };

struct Progress {
    ProgressStage etape = ProgressStage::Telechargement;
    std::optional<ProgressSource> source;
    std::uint64_t recu = 0;
    std::optional<std::uint64_t> total;
};

std::string progress_json(const Progress& p);

// Sends one event to every window; a failed emission is ignored.
using ProgressEmit = std::function<void(std::string_view event, std::string_view payload_json)>;

// Emits `p` without any reporter (the install and restart stages).
void emit_progress(const ProgressEmit& emit, const Progress& p);

class ProgressReporter {
public:
    ProgressReporter(ProgressEmit emit, const Clock& clock);

    void report(const Progress& p);

private:
    ProgressEmit emit_;
    const Clock& clock_;
    std::mutex mutex_;
    SteadyTime last_time_;
    std::optional<ProgressStage> last_stage_;
    std::uint64_t last_recu_ = 0;
};

}  // namespace velta::updates
