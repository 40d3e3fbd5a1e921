/*
 * Turns progress states into JSON events and thins out the stream of them. A reporter compares
 * each state with the last one it let through and forwards it by way of emit_progress, which
 * callers may also use directly to skip the thinning.
 */
#include "updates/progress.h"

#include <algorithm>
#include <chrono>

#include "json/writer.h"

namespace velta::updates {

namespace {

std::string_view stage_name(ProgressStage s) {
    switch (s) {
        case ProgressStage::Telechargement: return "telechargement";
        case ProgressStage::Verification: return "verification";
        case ProgressStage::Installation: return "installation";
        case ProgressStage::Redemarrage: return "redemarrage";
    }
    return "";
}

std::string_view source_name(ProgressSource s) {
    switch (s) {
        case ProgressSource::Patch: return "patch";
        case ProgressSource::CompletZst: return "complet_zst";
        case ProgressSource::Complet: return "complet";
    }
    return "";
}

constexpr std::uint64_t kMiB = 1048576;
constexpr auto kQuietPeriod = std::chrono::milliseconds(150);

}  // namespace

std::string progress_json(const Progress& p) {
    std::string out = "{\"etape\":";
    json::append_quoted(out, stage_name(p.etape));
    if (p.source) {
        out += ",\"source\":";
        json::append_quoted(out, source_name(*p.source));
    }
    out += ",\"recu\":" + std::to_string(p.recu);
    // An unknown total is left out of the object, not written as null or 0.
    if (p.total) out += ",\"total\":" + std::to_string(*p.total);
    out += "}";
    return out;
}

// An empty callback is allowed and makes this a no-op.
void emit_progress(const ProgressEmit& emit, const Progress& p) {
    if (emit) emit(kProgressEvent, progress_json(p));
}

ProgressReporter::ProgressReporter(ProgressEmit emit, const Clock& clock)
    : emit_(std::move(emit)), clock_(clock), last_time_(clock.steady_now()) {}

// The lock is held during the emission too, which keeps events in order across threads; a callback
// that reports to the same reporter would block on it.
void ProgressReporter::report(const Progress& p) {
    std::lock_guard lock(mutex_);
    const bool new_stage = !last_stage_ || *last_stage_ != p.etape;
    bool due = new_stage;
    if (!due) {
        if (p.total) {
            // A total of 50000 gives steps of 500; a total of 40 would give 0, raised to 1 so that
            // an unchanged count is not due.
            const std::uint64_t step = std::max<std::uint64_t>(*p.total / 100, 1);
            due = p.recu >= *p.total || p.recu >= last_recu_ + step;
        } else {
            due = p.recu >= last_recu_ + kMiB;
        }
    }
    const SteadyTime now = clock_.steady_now();
    if (!due) due = now - last_time_ >= kQuietPeriod;
    if (!due) return;
    // The marks move only when a report goes out, so the bytes of dropped reports add up towards
    // the next step.
    last_time_ = now;
    last_stage_ = p.etape;
    last_recu_ = p.recu;
    emit_progress(emit_, p);
}

}  // namespace velta::updates
