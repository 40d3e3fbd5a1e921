#pragma once
// What several benchmarks share: a temporary folder, the process's peak
// memory, running a coroutine to its end, and a private Dovecot started
// from the project's peer script.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/async.h"
#include "records/account.h"
#include "mail/tls/connection_context.h"

namespace velta::bench {

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A /proc/self/status field in KiB ("VmHWM:" the peak, "VmRSS:" now).
long status_kib(const char* key);
// Gives freed heap back to the system and lowers the peak mark to the
// present size.
void reset_peak();

// A TLS context trusting the peer's test CA, with pins kept in memory.
tls::ConnectionContext loopback_tls_context(const std::string& ca_pem);

// A command through the shell, its output dropped; true when it exits 0.
bool run_quiet(const std::string& command);
// A script of tools/ in the source tree.
std::string tools_script(const char* name);

template <class T>
Task<void> fill_slot(Task<T> task, std::optional<T>* slot) {
    slot->emplace(co_await std::move(task));
}

template <class T>
T run_to_end(asio::io_context& io, Task<T> task) {
    std::optional<T> slot;
    std::exception_ptr failure;
    bool ended = false;
    asio::co_spawn(io, fill_slot(std::move(task), &slot), [&](std::exception_ptr e) {
        failure = e;
        ended = true;
    });
    io.restart();
    // Not io.run(): a step's time-limit timer may still be pending after the
    // task ended.
    while (!ended && io.run_one() > 0) {
    }
    if (failure) std::rethrow_exception(failure);
    if (!slot) throw std::runtime_error("task did not end");
    return std::move(*slot);
}

// Dovecot from tools/dovecot-peer.sh in a folder of its own, stopped and
// removed with the object. `error` is set when it could not start.
struct BenchDovecot {
    std::filesystem::path dir;
    std::map<std::string, std::string> env;  // peer.env
    std::string error;
    std::string ca_pem;  // the CA the peer's certificates are made under

    BenchDovecot();
    ~BenchDovecot();
    bool ok() const { return error.empty(); }
    std::uint16_t port(const std::string& key) const { return static_cast<std::uint16_t>(std::stoi(env.at(key))); }
    bool add_user(const std::string& user, const std::string& password) const;
    // An account of `user` on the peer's IMAPS port, and the client context that trusts it.
    Account imaps_account(std::string id, std::string user) const;
    tls::ConnectionContext tls_context() const { return loopback_tls_context(ca_pem); }
    // The user's Maildir (created on first use); files written into its
    // "new" folder are mail the server lists.
    std::filesystem::path maildir(const std::string& user) const;
    // Files written as this process's user become the mail user's.
    bool give_to_server(const std::string& user) const;
};

}  // namespace velta::bench
