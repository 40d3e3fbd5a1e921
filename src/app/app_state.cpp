#include "app/app_state.h"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <system_error>

#include "app/app_handle.h"
#include "core/log.h"
#include "platform/private_files.h"
#include "storage/open.h"
#include "core/task_strand.h"

namespace velta::app {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::app::state";

// Stops a watcher and marks `ended` once it has ended (also when the
// runtime drops the task at process end).
Task<void> stop_and_mark(TaskHandle handle, JoinHandle ended) {
    detail::MarkFinished finish{std::move(ended)};
    co_await handle.stop();
}

}  // namespace

AppState::AppState(std::filesystem::path db_path, AppStateOptions options)
    : db_path_(std::move(db_path)), options_(std::move(options)) {}

std::unique_ptr<AppState> AppState::create(const std::filesystem::path& data_dir, AppStateOptions options) {
    // A failure shows again when the database opens.
    if (auto made = platform::ensure_private_dir(data_dir); !made.ok())
        log::warn(kLog, "dossier de données {} non préparé : {}", data_dir.string(), made.error().text());
    std::unique_ptr<AppState> state(new AppState(data_dir / std::string(storage::kDatabaseFileName), std::move(options)));
    log::info(kLog, "état de l'app initialisé (process {}), base à ouvrir", ::getpid());
    return state;
}

void AppState::add_reauth(const std::string& account_id) {
    std::lock_guard lock(reauth_mu_);
    reauth_.insert(account_id);
}

void AppState::remove_reauth(const std::string& account_id) {
    std::lock_guard lock(reauth_mu_);
    reauth_.erase(account_id);
}

std::vector<std::string> AppState::reauth_accounts() const {
    std::lock_guard lock(reauth_mu_);
    return {reauth_.begin(), reauth_.end()};
}

Task<void> AppState::wait_bounded(const AppHandle& app, JoinHandle join, std::string account_id) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (join.finished()) co_return;
    auto outcome = co_await (join.join() || app.clock().sleep_for(options_.watcher_stop_bound));
    if (outcome.index() == 1) {
        log::warn(kLog, "veille de {} encore active après {} ms : la nouvelle démarre quand même", account_id,
                  options_.watcher_stop_bound.count());
    }
}

Task<void> AppState::restart_watcher(const AppHandle& app, Account account) {
    remove_reauth(account.id);  // released before the watchers lock is taken
    auto watchers = watchers_;
    auto guard = co_await watchers->lock.lock();
    if (auto it = watchers->running.find(account.id); it != watchers->running.end()) {
        JoinHandle ended;
        asio::co_spawn(task_strand(app.executor()), stop_and_mark(std::move(it->second), ended), asio::detached);
        watchers->running.erase(it);
        co_await wait_bounded(app, ended, account.id);
    }
    if (auto it = watchers->ending.find(account.id); it != watchers->ending.end()) {
        JoinHandle ending = it->second;
        co_await wait_bounded(app, ending, account.id);
        watchers->ending.erase(account.id);
    }
    if (!options_.spawn_watcher) co_return;
    TaskHandle fresh = options_.spawn_watcher(app, account);
    // Under the lock nobody else can have inserted one; a displaced handle is discarded anyway.
    watchers->running.insert_or_assign(account.id, std::move(fresh));
}

Task<void> AppState::stop_watcher(std::string account_id) {
    remove_reauth(account_id);
    auto watchers = watchers_;
    auto guard = co_await watchers->lock.lock();
    auto it = watchers->running.find(account_id);
    if (it == watchers->running.end()) co_return;
    TaskHandle handle = std::move(it->second);
    watchers->running.erase(it);
    JoinHandle ended;
    watchers->ending.insert_or_assign(account_id, ended);
    guard.unlock();  // other accounts' watchers may be restarted meanwhile
    co_await stop_and_mark(std::move(handle), ended);
    auto relock = co_await watchers->lock.lock();
    if (auto e = watchers->ending.find(account_id); e != watchers->ending.end() && e->second.finished())
        watchers->ending.erase(e);
}

}  // namespace velta::app
