#pragma once
// Answers the program's native file dialogs in place of a person: a
// file-chooser portal on the private session bus. With GTK_USE_PORTAL=1 in
// the program's environment (env()), GTK asks the portal for the files
// instead of drawing its own dialog, so a window test picks files without
// driving a dialog under Xvfb. Each dialog takes the next queued answer; a
// dialog with none left is cancelled.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane_test {

class FileDialogPortal {
public:
    struct Asked {
        std::string method;  // "OpenFile" or "SaveFile"
        std::string title;
        bool multiple = false;
    };

    // Owns the portal's bus name on the bus at `bus_address`; null with `why`.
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

    struct State;

private:
    FileDialogPortal() = default;
    std::unique_ptr<State> state_;
};

}  // namespace corvane_test
