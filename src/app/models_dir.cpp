/*
 * Keeps one process-wide path behind a mutex: the first set_models_dir call fills the empty slot,
 * and models_dir hands out copies, so callers hold no reference into it.
 */
#include "app/models_dir.h"

#include <mutex>

namespace velta::app {

namespace {
std::mutex mu;
std::optional<std::filesystem::path>& slot() {
    static std::optional<std::filesystem::path> dir;
    return dir;
}
}  // namespace

bool set_models_dir(std::filesystem::path dir) {
    std::lock_guard lock(mu);
    if (slot()) return false;
    slot() = std::move(dir);
    return true;
}

std::optional<std::filesystem::path> models_dir() {
    std::lock_guard lock(mu);
    return slot();
}

}  // namespace velta::app
