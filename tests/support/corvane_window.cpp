#include "support/corvane_window.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/program_end.h"
#include "support/window_program_end.h"
#include "support/patience.h"

namespace corvane_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  window.__CORVANE_SHELL__.invoke(arguments[0], arguments[1], arguments[2]).then(
    v => done({ ok: true, value: v === undefined ? null : v }),
    e => done({ ok: false, error: e }));
)JS";

// The program's own end, from its window's close to its last exit-time
// destructor, under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kProgramEndBound = velta::test::kPatience;

}  // namespace

velta::test::SessionBusEnvironment* window_bus() {
    static auto* const bus = velta::test::SessionBusEnvironment::add({.secret_service = true});
    return bus;
}

CorvaneWindow::Started CorvaneWindow::start(const std::string& name,
                                            const std::map<std::string, std::string>& extra_env,
                                            const std::function<void(const CorvaneWindow&)>& prepare) {
    Started s;
    auto driver = find_program("WebKitWebDriver");
    if (!driver || !find_program("Xvfb")) {
        s.skip = "Xvfb or WebKitWebDriver is not installed";
        return s;
    }
    if (!window_bus()->ready()) {
        s.failure = "no private session bus with a Secret Service";
        return s;
    }
    std::unique_ptr<CorvaneWindow> w(new CorvaneWindow());
    w->out_dir_ = fs::path(CORVANE_BINARY_DIR) / "test-output" / name;
    w->run_dir_ = w->out_dir_ / ("run-" + std::to_string(::getpid()));
    fs::remove_all(w->run_dir_);
    fs::create_directories(w->run_dir_ / "runtime");
    ::chmod((w->run_dir_ / "runtime").c_str(), 0700);
    w->log_path_ = (w->run_dir_ / "corvane.log").string();
    if (prepare) prepare(*w);

    w->display_ = VirtualDisplay::start(s.failure);
    if (!w->display_) return s;
    WebDriverSession::Options o;
    o.driver = *driver;
    // Another build of the test program (the run's optimised one) when named.
    const char* program = std::getenv("CORVANE_TEST_PROGRAM");
    // Started through a shell that writes its exit status, which the driver keeps to itself.
    o.browser = (fs::path(CORVANE_SOURCE_DIR) / "tools" / "window-program.sh").string();
    const std::string exit_code = "exitcode=" + std::to_string(kWindowSanitizerExitStatus);
    o.env = {{"DISPLAY", w->display_->name()},
             {"GDK_BACKEND", "x11"},
             {"WAYLAND_DISPLAY", ""},
             {"CORVANE_WEBDRIVER", "1"},
             {"XDG_DATA_HOME", (w->run_dir_ / "data").string()},
             {"XDG_CACHE_HOME", (w->run_dir_ / "cache").string()},
             {"XDG_CONFIG_HOME", (w->run_dir_ / "config").string()},
             {"XDG_RUNTIME_DIR", (w->run_dir_ / "runtime").string()},
             {"NO_AT_BRIDGE", "1"},
             {"NO_COLOR", "1"},
             {"CORVANE_WINDOW_PROGRAM",
              program && *program ? program : (fs::path(CORVANE_BINARY_DIR) / "corvane-test").string()},
             {"CORVANE_WINDOW_STATUS_DIR", w->run_dir_.string()},
             {"ASAN_OPTIONS", sanitizer_options_with("ASAN_OPTIONS", "detect_leaks=0:" + exit_code)},
             {"UBSAN_OPTIONS", sanitizer_options_with("UBSAN_OPTIONS", exit_code)},
             // The display has no GPU, so WebKit's GPU drawing runs on Mesa's
             // software rasteriser: tiles painted by Skia on the processor and
             // Mesa drawing on the calling thread took a sixth less CPU per suite.
             // The compositing itself stays, as the driver needs it.
             {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
             {"LP_NUM_THREADS", "0"}};
    for (const auto& [k, v] : extra_env) o.env[k] = v;
    o.log_path = w->log_path_;
    w->options_ = o;
    w->session_ = WebDriverSession::start(o, s.failure);
    if (!w->session_) return s;
    try {
        w->load();
    } catch (const std::exception& e) {
        s.failure = e.what();
        return s;
    }
    s.window = std::move(w);
    return s;
}

CorvaneWindow::~CorvaneWindow() {
    end_program();
    display_.reset();
}

fs::path CorvaneWindow::status_file() const {
    // Named after the driver that started it: a program of a session that
    // could not be made writes its own.
    return run_dir_ / ("program-status." + std::to_string(session_->driver_pid()));
}

std::optional<int> CorvaneWindow::wait_for_program_end() {
    if (!session_) return ended_status_;
    if (!end_awaited_) {
        end_awaited_ = true;
        ended_status_ = await_program_status(status_file(), kProgramEndBound);
    }
    return ended_status_;
}

bool CorvaneWindow::end_program() {
    if (!session_) return true;
    // The program ends by itself, its window closed as a person closes it,
    // before its driver and their process group are stopped: a signal in its
    // shutdown would end it unheard. The display stays until it is done, or
    // its loss would end the program first. A test that ended the program
    // itself has checked its end already.
    const bool on_purpose = end_awaited_;
    const std::string failure =
        on_purpose ? std::string() : close_and_await_program(display_->name(), status_file(), kProgramEndBound,
                                                             [this] { return log(); });
    session_.reset();
    end_awaited_ = false;
    ended_status_.reset();
    if (failure.empty()) return true;
    ADD_FAILURE() << failure;
    return false;
}

std::string CorvaneWindow::log() const { return read_file(log_path_); }

fs::path CorvaneWindow::database_path() const { return run_dir_ / "data" / "app.velta.mails" / "velta-mails.sqlite"; }

bool CorvaneWindow::restart(std::string& why) {
    end_program();
    session_ = WebDriverSession::start(options_, why);
    if (!session_) return false;
    try {
        load();
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    return true;
}

void CorvaneWindow::load() { session_->post("/url", {{"url", "corvane://localhost/"}}); }

nlohmann::json CorvaneWindow::invoke(const std::string& cmd, const nlohmann::json& args,
                                     const nlohmann::json& options) {
    return session_->execute_async(kInvoke, nlohmann::json::array({cmd, args, options}));
}

bool CorvaneWindow::screenshot(const std::string& file) {
    std::string png_b64 = session_->get("/screenshot").get<std::string>();
    gsize len = 0;
    guchar* png = g_base64_decode(png_b64.c_str(), &len);
    bool is_png = len > 8 && std::string(reinterpret_cast<char*>(png), 4) == "\x89PNG";
    if (is_png) std::ofstream(out_dir_ / file, std::ios::binary).write(reinterpret_cast<char*>(png), len);
    g_free(png);
    return is_png;
}

void CorvaneWindow::finish(bool failed) {
    const bool ended_well = end_program();
    display_.reset();
    if (!failed && ended_well && !run_dir_.empty()) fs::remove_all(run_dir_);
}

}  // namespace corvane_test
