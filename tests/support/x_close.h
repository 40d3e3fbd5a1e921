#pragma once
// A window closed as a person closes it: its close button makes the window
// manager send the window WM_DELETE_WINDOW, which is sent here directly (the
// test displays run no window manager).

#include <string>

namespace corvane_test {

// Asks every shown top-level window of the X display `display_name` (":N")
// that takes WM_DELETE_WINDOW to close; the number of windows asked.
int x_close_windows(const std::string& display_name);

}  // namespace corvane_test
