/*
 * Turns a measured wait into one trace line, leaving before the thread's name is looked up when
 * nothing will be written.
 */
#include "storage/connection_wait.h"

#include <pthread.h>

#include "core/log.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::connection";

}  // namespace

void note_connection_wait(std::chrono::steady_clock::duration waited) {
    // The cast truncates, so 999 microseconds become 0 and return below.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    if (ms < 1 || !log::enabled(log::Level::Trace, kLog)) return;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
    log::trace(kLog, "connexion attendue {} ms par {}", ms, name);
}

}  // namespace velta::storage
