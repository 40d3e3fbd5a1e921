#pragma once
// The run's own handler for http and https addresses: a script that writes
// each address it is handed to a file, so that a test reads what the program
// opened and no browser starts.

#include <filesystem>
#include <fstream>

#include "support/corvane_window.h"

namespace corvane_test {

// Installs the handler in `w`'s profile (before the window starts) and
// gives the file the addresses go to, one a line.
inline std::filesystem::path record_opened_urls(const CorvaneWindow& w) {
    namespace fs = std::filesystem;
    const fs::path data = w.run_dir() / "data";
    const fs::path config = w.run_dir() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path opened = w.run_dir() / "opened.txt";
    const fs::path script = w.run_dir() / "record-url";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(data / "applications" / "record-url.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nTerminal=false\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=record-url.desktop\n"
           "x-scheme-handler/http=record-url.desktop\n";
    return opened;
}

}  // namespace corvane_test
