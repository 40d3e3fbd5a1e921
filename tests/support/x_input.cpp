/*
 * Each input function builds an argument string and runs xdotool in a shell with DISPLAY set to
 * the window's display, so true means only that the command exited with status 0.
 */
#include "support/x_input.h"

#include <cstdlib>

#include "support/child_process.h"
#include "support/corvane_window.h"

namespace corvane_test {

namespace {

// The arguments reach the shell unquoted, so a caller must quote free text itself, as x_type does.
bool xdotool(const CorvaneWindow& window, const std::string& args) {
    const std::string cmd = "DISPLAY=" + window.display_name() + " xdotool " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

std::string x_input_missing() { return find_program("xdotool") ? "" : "xdotool is not installed"; }

bool x_move(const CorvaneWindow& window, int x, int y) {
    return xdotool(window, "mousemove " + std::to_string(x) + " " + std::to_string(y));
}

bool x_click(const CorvaneWindow& window, int x, int y, int button) {
    // The click lands wherever the pointer is, so the move comes first in the same xdotool run.
    return xdotool(window, "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                               std::to_string(button));
}

bool x_key(const CorvaneWindow& window, const std::string& key) { return xdotool(window, "key " + key); }

bool x_type(const CorvaneWindow& window, const std::string& text, int delay_ms) {
    // Single-quoted for the shell: a quote inside ends the quoting, is escaped, and starts it again.
    std::string quoted = "'";
    // For example, it's is sent as 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // The -- ends the options, so a text starting with a dash is typed.
    return xdotool(window, "type --delay " + std::to_string(delay_ms) + " -- " + quoted);
}

}  // namespace corvane_test
