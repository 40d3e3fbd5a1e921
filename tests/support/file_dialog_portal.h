#pragma once
// Answers the program's native file dialogs in place of a person: the
// desktop's file-chooser portal, played on the private session bus. With
// GTK_USE_PORTAL=1 in the program's environment (env()), GTK asks the portal
// for its open and save dialogs instead of drawing its own, so a window test
// picks files without driving a dialog under Xvfb. Each dialog takes the next
// queued answer; a dialog with none left is cancelled. The same switch sends
// GLib's proxy resolver and network monitor to the portal: it answers those
// too, with no proxy and full connectivity.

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

class FileDialogPortal {
public:
    struct Asked {
        std::string method;        // "OpenFile" or "SaveFile"
        std::string title;
        std::string current_name;  // the name a save dialog proposed
        bool multiple = false;     // an open dialog for several files
    };

    // Owns org.freedesktop.portal.Desktop on the bus at `bus_address`; null with `why`.
    static std::unique_ptr<FileDialogPortal> start(const std::string& bus_address, std::string& why);
    ~FileDialogPortal();
    FileDialogPortal(const FileDialogPortal&) = delete;
    FileDialogPortal& operator=(const FileDialogPortal&) = delete;

    // What the program's environment needs for GTK to ask this portal.
    static std::map<std::string, std::string> env() { return {{"GTK_USE_PORTAL", "1"}}; }

    // The next dialog answers these files (absolute paths); an empty list cancels it.
    void answer_next(std::vector<std::string> paths);
    // The dialogs asked for so far, oldest first.
    std::vector<Asked> asked() const;

    // For the bus callbacks: records the dialog and takes its answer.
    std::vector<std::string> take_answer(Asked asked);

private:
    FileDialogPortal() = default;

    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> answers_;
    std::vector<Asked> asked_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::vector<unsigned> registrations_;
    std::thread thread_;
};

}  // namespace corvane_test
