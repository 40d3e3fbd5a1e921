#pragma once
// Keeps the address book current without the user: 20 s after start and
// then every 1800 s it recomputes the contacts from the stored mail; on the
// first cycle and every twelfth after (every six hours) it synchronises the
// CardDAV sources first. Never ends; no failure stops it. A new account's
// first mails bring one recompute more, outside that schedule.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "carddav/carddav_env.h"
#include "core/async.h"
#include "mail/engine/database_gate.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

inline constexpr std::chrono::seconds kAddressBookFirstDelay{20};
inline constexpr std::chrono::seconds kAddressBookPause{1800};
inline constexpr std::uint32_t kCarddavEveryCycles = 12;

// Waits on `base.clock`. The database is held only while a cycle works, so
// the task never keeps a closed store alive; once it is gone the task ends.
Task<void> address_book_task(carddav::CardDavEnv base, std::weak_ptr<storage::Db> db);
// Started once by the start-up continuation, detached.
void start_address_book_task(app::AppHandle& app, std::shared_ptr<storage::Db> db);
// One recompute as a cycle runs it, detached on `ex` once the database is
// open: the task's first run came before the account's mails were cached.
void start_address_book_recompute(Executor ex, std::shared_ptr<const mail::DatabaseGate> gate, BlockingExecutor pool);
// That recompute as the hook an account's first cached mails call (the
// inbox fetch's, the POP3 watcher's), whatever the account.
std::function<void(const std::string& account_id)> first_mail_recompute(const app::AppHandle& app);

}  // namespace velta::commands
