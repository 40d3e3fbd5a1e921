#include "diagnostics/diagnostics_switch.h"

#include <atomic>

namespace velta::diagnostics {

namespace {
// Readers only need to see the latest choice eventually; nothing is ordered by it.
std::atomic<bool> g_enabled{false};
}  // namespace

bool diagnostics_enabled() { return g_enabled.load(std::memory_order_relaxed); }
void set_diagnostics_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

}  // namespace velta::diagnostics
