#pragma once
// The rendezvous between the database opening thread and everything that
// needs the database: a once-filled slot, the status the front end follows,
// and the start-up gate that holds commands until the database is open
// (the mail engine waits on it as its database gate).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "mail/engine/database_gate.h"
#include "storage/db.h"
#include "storage/open.h"

namespace velta::app {

enum class StartupPhase : std::uint8_t { Opening = 0, Migrating = 1, Finishing = 2, Busy = 3, Ready = 4, Failed = 5 };

struct StartupStatus {
    bool ready = false;
    StartupPhase phase = StartupPhase::Opening;
    std::optional<float> progress;
    std::optional<std::string> error;
    bool key_error = false;
    std::optional<std::string> warning;

    bool operator==(const StartupStatus&) const = default;
};

// The text of the gate once start-up has failed: "base indisponible : " + error.
std::string database_unavailable_text(std::string_view startup_error);

class StartupState final : public mail::DatabaseGate {
public:
    StartupState();

    // The open database, or nullptr while start-up has not produced it. No lock.
    std::shared_ptr<storage::Db> database() const;
    // Fills the slot once; a later call keeps the first database.
    void fill_database(std::shared_ptr<storage::Db> db);

    // The status updates; each wakes every waiter.
    void mark_busy();
    void report_open_progress(const storage::OpenProgress& p);
    void mark_finishing();
    void mark_failed(const AppError& error);
    // The opening thread could not be started: only phase and error change.
    void mark_thread_failed(std::string system_text);
    void mark_ready(std::optional<std::string> warning);

    StartupStatus snapshot() const;

    // The gate for threads that may block (the blocking pool, the opening
    // thread's helpers): the database as soon as it is open, or at once the
    // "base indisponible" error after a failed start-up.
    Result<std::shared_ptr<storage::Db>> wait_for_database() const;
    // The same for coroutines: waiting suspends the task, not its thread.
    Task<Result<std::shared_ptr<storage::Db>>> wait_for_database_async() const override;

private:
    template <class F>
    void update(F&& change);
    Task<void> changed_async() const;

    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The gate as a free function, as command bodies call it.
inline Result<std::shared_ptr<storage::Db>> wait_for_database(const StartupState& s) {
    return s.wait_for_database();
}
inline StartupStatus startup_status_snapshot(const StartupState& s) { return s.snapshot(); }

}  // namespace velta::app

namespace velta::json {

template <>
struct Enum<app::StartupPhase> {
    static constexpr std::array variants = {
        json::variant("opening", app::StartupPhase::Opening),
        json::variant("migrating", app::StartupPhase::Migrating),
        json::variant("finishing", app::StartupPhase::Finishing),
        json::variant("busy", app::StartupPhase::Busy),
        json::variant("ready", app::StartupPhase::Ready),
        json::variant("failed", app::StartupPhase::Failed),
    };
};

template <>
struct Record<app::StartupStatus> {
    static constexpr std::string_view name = "StartupStatus";
    static constexpr auto fields = std::tuple{
        json::required("ready", &app::StartupStatus::ready),
        json::required("phase", &app::StartupStatus::phase),
        json::optional("progress", &app::StartupStatus::progress),
        json::optional("error", &app::StartupStatus::error),
        json::required("keyError", &app::StartupStatus::key_error),
        json::optional("warning", &app::StartupStatus::warning),
    };
};

}  // namespace velta::json
