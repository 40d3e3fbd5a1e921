#include "diagnostics/crash_reports.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "core/log.h"
#include "diagnostics/crash_client.h"

namespace velta::diagnostics {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::diagnostics";

// Lives until the process ends, like the terminate handler that uses it.
CrashClient* g_client = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_reporting{false};

std::string type_name(const std::type_info* t) {
    if (!t) return "std::terminate";
    int status = 0;
    char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : t->name();
    std::free(name);
    return out;
}

[[noreturn]] void on_terminate() {
    std::string type = "std::terminate";
    std::string message = "terminate called without an active exception";
    if (std::exception_ptr current = std::current_exception()) {
        type = type_name(abi::__cxa_current_exception_type());
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown exception";
        }
    }
    report_fatal_fault(type, message);
    // The standard handler still prints what ended the program.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

void init_crash_reports() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* text = std::getenv(kCrashReportDsnVariable);
        if (!text || !*text) {
            log::debug(kLogTarget, "rapports d'incident désactivés : aucun service configuré");
            return;
        }
        auto dsn = parse_crash_dsn(text);
        if (!dsn.ok()) {
            log::warn(kLogTarget, "rapports d'incident désactivés : {}", dsn.error().text());
            return;
        }
        g_client = new CrashClient(CrashClientOptions{.dsn = std::move(*dsn)});
        g_previous_terminate = std::set_terminate(&on_terminate);
        // Reports still queued at a normal exit get the same short grace.
        std::atexit([] { g_client->flush(CrashTransport::kShutdownWait); });
    });
}

void report_fatal_fault(std::string_view type, std::string_view message) {
    if (!g_client) return;
    if (g_reporting.exchange(true)) {
        // Another thread is reporting the first fault: give its report the
        // time to leave before this thread ends the process.
        std::this_thread::sleep_for(CrashTransport::kShutdownWait);
        return;
    }
    g_client->capture_panic(type, message);
    g_client->flush(CrashTransport::kShutdownWait);
}

}  // namespace velta::diagnostics
