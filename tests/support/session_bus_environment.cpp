/*
 * SetUp makes a temporary folder tree, points the environment at it, starts the bus daemon and
 * then the services asked for, and sets ready_ only when each has answered. The order matters
 * because children inherit the environment: the folders and the bus address must be set before a
 * service is forked. Failures are reported with ADD_FAILURE, which does not stop the run, so tests
 * have to look at ready(). TearDown works from whatever SetUp got done, using the stored pids,
 * descriptor, root folder and saved variables.
 */
#include "session_bus_environment.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "support/patience.h"

namespace velta::test {

namespace {

// Starts `argv` with stdin from `in_fd` and stdout to `out_fd` (-1: /dev/null).
// The child dies with the test process, so a crashed test leaves no daemon.
pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd) {
    // Built before the fork: in a process with several threads, allocating memory between fork and
    // exec could hang on a heap lock held by another thread. The pointers refer to the strings in
    // `args`.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come. The child would
    // then have a new parent, which this comparison detects.
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    // The duplicates made by dup2 lack the close-on-exec flag, so they survive execvp while the
    // pipe ends they came from are closed.
    dup2(in_fd >= 0 ? in_fd : null_fd, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    // _exit rather than exit, so that the copy of the test process runs none of its exit handlers
    // and flushes none of its buffered output a second time.
    _exit(127);
}

// Ends a child and waits for it, so no zombie stays behind. A pid that was never set, or was
// stopped before, is skipped thanks to the -1.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

SessionBusEnvironment* SessionBusEnvironment::add(Options options) {
    auto* env = new SessionBusEnvironment(options);
    ::testing::AddGlobalTestEnvironment(env);  // gtest owns it
    return env;
}

// Remembers the value a variable had, or that it was unset, before replacing it; nullopt and an
// empty string are kept apart so that TearDown can restore either.
void SessionBusEnvironment::set_env(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
}

void SessionBusEnvironment::SetUp() {
    if (std::getenv("CORVANE_TEST_NO_BUS")) return;
    char tmpl[] = "/tmp/corvane-bus-XXXXXX";
    if (!mkdtemp(tmpl)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    root_ = tmpl;
    for (const char* d : {"home", "runtime", "data", "config", "cache"}) {
        std::filesystem::create_directories(root_ + "/" + d);
    }
    // The runtime directory must be accessible to its owner alone, as the XDG rules demand.
    chmod((root_ + "/runtime").c_str(), 0700);
    set_env("HOME", root_ + "/home");
    set_env("XDG_RUNTIME_DIR", root_ + "/runtime");
    set_env("XDG_DATA_HOME", root_ + "/data");
    set_env("XDG_CONFIG_HOME", root_ + "/config");
    set_env("XDG_CACHE_HOME", root_ + "/cache");
    if (!start_bus()) return;
    // The keyring is waited for here since start_keyring returns as soon as the password is
    // written, before the service is on the bus.
    if (options_.secret_service && !(start_keyring() && wait_for_default_collection())) return;
    if (options_.notification_daemon && !start_notification_daemon()) return;
    ready_ = true;
}

bool SessionBusEnvironment::start_bus() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    // --nofork keeps the daemon under the pid stored here, which stop() needs. The address is
    // printed to descriptor 1, which is the pipe.
    bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, out[1]);
    // Without this the read below would never see end of file when the daemon fails to start; with
    // it, `line` stays empty and the failure is reported.
    close(out[1]);
    bus_stdout_ = out[0];  // kept open: the daemon may write to it again
    std::string line;
    char c;
    while (read(bus_stdout_, &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) {
        ADD_FAILURE() << "dbus-daemon did not start (is the dbus package installed?)";
        return false;
    }
    address_ = line;
    // Must come before the services are spawned, since they find the bus through this variable.
    set_env("DBUS_SESSION_BUS_ADDRESS", address_);
    return true;
}

bool SessionBusEnvironment::start_keyring() {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock",
                          "--components=secrets"},
                         in[0], -1);
    close(in[0]);
    // An empty password: the login collection is created unlocked.
    ssize_t w = write(in[1], "\n", 1);
    // Closing the write end marks the end of the password. The daemon holds no copy of it, because
    // the pipe was made close-on-exec.
    close(in[1]);
    // A negative pid means only that fork failed; a program that could not be executed shows up
    // later, when the default collection never appears.
    if (w != 1 || keyring_pid_ < 0) {
        ADD_FAILURE() << "gnome-keyring-daemon did not start";
        return false;
    }
    return true;
}

namespace {

// A client connection to the private bus; a failure is reported to the test.
GDBusConnection* connect_to_bus(const std::string& address) {
    GError* err = nullptr;
    // Opens a connection of its own rather than GLib's shared one, so the caller can close it, and
    // must also unref it. The message bus flag makes GLib send the Hello call that a bus expects
    // first.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn) {
        ADD_FAILURE() << "bus connection: " << err->message;
        g_error_free(err);
    }
    return conn;
}

}  // namespace

// Ready once the Secret Service answers with a default collection.
bool SessionBusEnvironment::wait_for_default_collection() {
    GDBusConnection* conn = connect_to_bus(address_);
    if (!conn) return false;
    GError* err = nullptr;
    bool found = false;
    std::string last_error;
    auto deadline = std::chrono::steady_clock::now() + velta::test::kPatience;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        // Auto-start is off so that the question itself does not make the bus launch another
        // provider. Each call waits at most 2000 ms, so the loop can overrun the deadline by about
        // one call.
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &err);
        if (reply) {
            const char* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            // The service answers "/" when no collection has the alias, so only another path
            // counts. `path` points into the reply and must be used before the unref.
            found = path && std::strcmp(path, "/") != 0;
            g_variant_unref(reply);
        } else {
            last_error = err->message;
            g_clear_error(&err);
        }
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    if (!found) ADD_FAILURE() << "the Secret Service did not come up: " << last_error;
    return found;
}

// Ready once the mock owns the notification service's name on the bus.
bool SessionBusEnvironment::start_notification_daemon() {
    // Debian's interpreter, which has the python3-dbusmock package (PATH may name another).
    notification_pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, -1, -1);
    if (notification_pid_ < 0) {
        ADD_FAILURE() << "python3-dbusmock did not start";
        return false;
    }
    GDBusConnection* conn = connect_to_bus(address_);
    if (!conn) return false;
    GError* err = nullptr;
    bool owned = false;
    auto deadline = std::chrono::steady_clock::now() + velta::test::kPatience;
    int status = 0;
    // waitpid returns 0 while the child runs, so an interpreter that exits at once, for instance
    // because the module is absent, ends the wait early.
    while (!owned && std::chrono::steady_clock::now() < deadline &&
           waitpid(notification_pid_, &status, WNOHANG) == 0) {
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
        if (reply) {
            // GVariant writes a gboolean, which is an int, so a C++ bool could not take its place
            // here.
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            owned = has;
            g_variant_unref(reply);
        } else {
            g_clear_error(&err);
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    if (!owned) ADD_FAILURE() << "the mock notification server did not come up (is python3-dbusmock installed?)";
    return owned;
}

void SessionBusEnvironment::TearDown() {
    // The services go before the bus they are connected to.
    stop(notification_pid_);
    stop(keyring_pid_);
    stop(bus_pid_);
    if (bus_stdout_ >= 0) close(bus_stdout_);
    bus_stdout_ = -1;
    // Newest first: had a name been set twice, its oldest saved value would be written last and
    // win.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
    saved_env_.clear();
    if (!root_.empty()) {
        // With an error code, remove_all reports a failed removal there instead of throwing during
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ready_ = false;
}

}  // namespace velta::test
