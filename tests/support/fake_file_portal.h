#pragma once
// The desktop's file-chooser portal, played on the private session bus: a window
// started with `env()` (GTK_USE_PORTAL=1) asks it instead of drawing its own save
// and open dialogs, so a test answers them the way a person would, with a path.
// The same switch sends GLib's proxy resolver and network monitor to the portal:
// it answers those too, with no proxy and full connectivity.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace corvane_test {

class FakeFilePortal {
public:
    struct Asked {
        std::string method;        // SaveFile or OpenFile
        std::string title;
        std::string current_name;  // the name the dialog proposed (SaveFile)
    };

    // Owns org.freedesktop.portal.Desktop on the bus of DBUS_SESSION_BUS_ADDRESS;
    // null with `why` set when it cannot.
    static std::unique_ptr<FakeFilePortal> start(std::string& why);
    ~FakeFilePortal();
    FakeFilePortal(const FakeFilePortal&) = delete;
    FakeFilePortal& operator=(const FakeFilePortal&) = delete;

    // What the program's environment needs for its dialogs to come here.
    static std::map<std::string, std::string> env() { return {{"GTK_USE_PORTAL", "1"}}; }
    // The path the next dialogs answer (absolute); empty: they are cancelled.
    void answer(const std::string& path);
    std::vector<Asked> asked() const;

    // For the bus callbacks.
    std::string take_answer(const Asked& asked);

private:
    FakeFilePortal() = default;

    mutable std::mutex mutex_;
    std::string answer_;
    std::vector<Asked> asked_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::vector<unsigned> registrations_;
    std::thread thread_;
};

}  // namespace corvane_test
