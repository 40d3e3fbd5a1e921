#pragma once
// A private D-Bus session bus, and optionally a GNOME Keyring Secret Service
// or a mock notification server (python3-dbusmock's notification_daemon) on it, for integration tests that talk to real desktop services. Started
// once per test binary with throwaway HOME and XDG directories; the process's
// DBUS_SESSION_BUS_ADDRESS points at it until the end. Register it from a
// test file:
//
//   static auto* const bus = velta::test::SessionBusEnvironment::add({.secret_service = true});
//
// With CORVANE_TEST_NO_BUS set, nothing is started (for child processes that
// must see no bus at all).

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velta::test {

class SessionBusEnvironment : public ::testing::Environment {
public:
    struct Options {
        bool secret_service = false;
        bool notification_daemon = false;
    };

    static SessionBusEnvironment* add(Options options);

    explicit SessionBusEnvironment(Options options) : options_(options) {}
    void SetUp() override;
    void TearDown() override;

    // False when startup failed (the failure is reported) or was not wanted.
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    const std::string& root() const { return root_; }

private:
    bool start_bus();
    bool start_keyring();
    bool wait_for_default_collection();
    bool start_notification_daemon();
    void set_env(const char* name, const std::string& value);

    Options options_;
    bool ready_ = false;
    std::string root_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    pid_t notification_pid_ = -1;
    int bus_stdout_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace velta::test
