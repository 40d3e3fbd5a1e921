/*
 * Opens the database on a detached thread and reports each stage to the shared StartupState. Each
 * attempt reads the key and opens the file, with failures and exceptions both returned as a Result
 * to the retry helper. Once a database is obtained, the optional steps run in a fixed order around
 * the moment it is handed to the state. Exceptions from those steps are caught and logged, so they
 * do not stop the start-up from reaching ready.
 */
#include "launch/db_open_thread.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "launch/startup_timer.h"
#include "core/log.h"

namespace velta::app {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::app::db_open";

// Runs `f` so that any fault escaping it is caught; answers the fault's text.
template <class F>
std::optional<std::string> guarded(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (...) {
        return fault_message_text(std::current_exception());
    }
}

// The key is read anew on each attempt, because the previous attempt wiped its own. An exception
// from either step becomes an error Result here.
Result<std::shared_ptr<storage::Db>> one_attempt(StartupState& startup, const std::filesystem::path& db_path,
                                                 const DbOpenSteps& steps) {
    StartupTimer timer;
    Result<std::shared_ptr<storage::Db>> outcome = AppError::message("");
    std::optional<std::string> fault = guarded([&] {
        auto key = steps.read_key();
        if (!key.ok()) {
            outcome = std::move(key).error();
            return;
        }
        startup_log_step(timer, "clé du cache lue dans le trousseau");
        storage::DbOpenOptions options;
        options.key = std::move(key).value();
        options.on_progress = [&startup](const storage::OpenProgress& p) { startup.report_open_progress(p); };
        options.final_checkpoint = true;
        // Clears the key held in options on every way out of the lambda, including an exception
        // from open. It is declared after options, so it is destroyed first, while the string it
        // refers to still exists. OPENSSL_cleanse is used because a plain memset before
        // destruction may be optimised away.
        struct Wipe {
            std::string& key;
            ~Wipe() {
                OPENSSL_cleanse(key.data(), key.size());
                key.clear();
            }
        } wipe{options.key};
        outcome = steps.open(db_path, options);
        if (outcome.ok()) startup_log_total(timer, "base prête");
    });
    if (fault) return AppError::message("panique à l'ouverture de la base : " + *fault);
    return outcome;
}

// Cached mails without a full-text entry (a crash between the cache write
// and its entry, a cleared index, an older version) are indexed now; a
// failure only delays them to the next start.
void catch_up_search_index(storage::Db& db, const DbOpenSteps& steps) {
    if (!steps.index_missing) return;
    StartupTimer timer;
    std::optional<std::string> fault = guarded([&] {
        // Two kinds of failure end in the same warning: an error Result is handled inside the
        // lambda, an exception after it. A count of zero logs nothing.
        auto indexed = steps.index_missing(db);
        if (!indexed.ok()) log::warn(kLog, "startup reindex skipped: {}", indexed.error().text());
        else if (*indexed > 0) log::info(kLog, "startup reindex picked up {} emails", *indexed);
    });
    if (fault) log::warn(kLog, "startup reindex skipped: {}", *fault);
    startup_log_step(timer, "mails sans index cherchés");
}

}  // namespace

std::string fault_message_text(std::exception_ptr fault) {
    try {
        // Rethrowing is the way to get at the exception's type. A null pointer must not be
        // rethrown, so it falls through to the generic text.
        if (fault) std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s;
    } catch (...) {
    }
    return "panique";
}

void run_db_open_thread(StartupState& startup, const std::filesystem::path& db_path, std::span<const int> delays_ms,
                        const DbOpenSteps& steps) {
    // The last callback marks the state busy when the helper calls it; its integer argument is not
    // used.
    auto opened = storage::db_open_with_retries([&] { return one_attempt(startup, db_path, steps); }, delays_ms,
                                                steps.sleep, [&startup](int) { startup.mark_busy(); });
    if (!opened.ok()) {
        log::error(kLog, "ouverture de la base impossible : {}", opened.error().text());
        // On this path the database is never handed to the state and none of the later steps run.
        startup.mark_failed(opened.error());
        return;
    }
    std::shared_ptr<storage::Db> db = std::move(opened).value();

    if (steps.before_gate) {
        // A fault here is only logged: the database is still handed over, without whatever the
        // step had left to do.
        if (auto fault = guarded([&] { steps.before_gate(*db); }))
            log::error(kLog, "préférences enregistrées non appliquées : {}", *fault);
    }
    startup.fill_database(db);  // from here the gate lets commands through
    startup.mark_finishing();

    if (steps.start_indexer) {
        if (auto fault = guarded([&] { steps.start_indexer(db); }))
            log::error(kLog, "indexeur de recherche non démarré : {}", *fault);
    }
    catch_up_search_index(*db, steps);

    // Stays empty when there is no continuation or it ends normally; otherwise it carries the
    // fault's text into the ready status.
    std::optional<std::string> warning;
    if (steps.continuation) {
        warning = guarded([&] { steps.continuation(db); });
        if (warning) log::error(kLog, "tâches de fond du démarrage interrompues : {}", *warning);
    }
    // Reached only after the continuation returns, since that runs on this same thread.
    startup.mark_ready(std::move(warning));
    // For the launch benchmark: when the page's start-up poll can first see "ready".
    log::trace(kLog, "démarrage : prêt");
}

// The thread shares ownership of the state and owns its path and steps, so these may go out of
// scope in the caller. delays_ms is only a view: the array behind it must outlive the retries.
void spawn_db_open_thread(std::shared_ptr<StartupState> startup, std::filesystem::path db_path,
                          std::span<const int> delays_ms, DbOpenSteps steps) {
    try {
        // startup is copied rather than moved, because the handler below still needs it if the
        // thread cannot be created.
        std::thread([startup, db_path = std::move(db_path), delays_ms, steps = std::move(steps)] {
            // Thread names hold 15 bytes on Linux: "velta-ouverture".
            std::string name(kDbOpenThreadName.substr(0, 15));
            // Linux refuses a longer name instead of cutting it, hence the shortened copy.
            pthread_setname_np(pthread_self(), name.c_str());
            run_db_open_thread(*startup, db_path, delays_ms, steps);
        }).detach();
    } catch (const std::system_error& e) {
        startup->mark_thread_failed(e.code().message());
    }
}

}  // namespace velta::app
