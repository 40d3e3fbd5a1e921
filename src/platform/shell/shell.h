#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the one window with its web view,
// the asset scheme, the IPC path from the page, events, plugins and the loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/assets/asset_server.h"
#include "platform/context/app_context.h"
#include "platform/shell/fs_scope.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/invocation.h"
#include "platform/shell/plugin.h"

typedef struct _GtkWindow GtkWindow;

namespace velta::platform {

inline constexpr std::string_view kAssetScheme = "corvane";
inline constexpr std::string_view kAssetOrigin = "corvane://localhost";

struct WindowEvent {
    enum class Kind { Focused, CloseRequested, Destroyed };
    std::string label;
    Kind kind = Kind::Focused;
    bool focused = false;  // Focused: the new focus state
};

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (tests only): the window is then
    // created when an automation session asks for it.
    bool automation = false;
    bool devtools = false;
};

// What a registered scheme is: the application's own origin (its pages may
// use the IPC path and be navigated to), or a link target that is served but
// is never the application's page and never a top-level destination.
enum class SchemeRole { ApplicationOrigin, LinkTarget };

// Serves a custom scheme: the full request URI -> the response. The answer
// carries exactly the response's headers (Content-Type only when it names one).
using SchemeHandler = std::function<Result<AssetResponse>(std::string_view uri)>;
// Sees a navigation the shell would refuse; true when it took care of it.
using NavigationHandler = std::function<bool(std::string_view uri)>;

class Shell {
public:
    // Initialises GTK and the web context. Fails when no display can be opened.
    // Create the shell before anything else of the process uses JavaScriptCore:
    // a JavaScript VM that exists before the web context keeps automation off.
    static Result<std::unique_ptr<Shell>> create(AppContext context, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Start-up configuration, before run(); plugins answer in registration order.
    void add_plugin(std::shared_ptr<Plugin> plugin);
    void set_command_handler(CommandHandler handler);
    void set_window_event_handler(std::function<void(const WindowEvent&)> handler);
    // Called once on the loop thread, after the window exists; an error stops the program.
    void set_setup_hook(std::function<Result<Unit>(Shell&)> hook);
    // The final exit event: called once on the loop thread when the loop ends.
    void set_exit_handler(std::function<void()> handler);
    void register_uri_scheme(std::string scheme, SchemeHandler handler,
                             SchemeRole role = SchemeRole::ApplicationOrigin);
    void add_navigation_handler(NavigationHandler handler);

    // Opens the window and runs the loop. Returns the exit status.
    int run();

    // Any thread.
    Result<Unit> emit(std::string_view event, std::string_view payload_json);
    void post(std::function<void()> fn);
    void quit();

    const AppContext& context() const;
    EventHub& events();
    FsScope& fs_scope();
    GtkWindow* main_window() const;  // loop thread; nullptr before the window exists

    struct Impl;

private:
    Shell(AppContext context, ShellOptions options);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velta::platform
