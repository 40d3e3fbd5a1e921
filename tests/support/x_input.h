#pragma once
// Input sent to a window's X display as a person's is (through the XTEST
// extension, by xdotool). WebDriver's own input is synthesised inside WebKit,
// which opens no native menus for it; these reach GTK like a real mouse.

#include <chrono>
#include <string>

namespace corvane_test {

class CorvaneWindow;

// Empty when xdotool is there, else why not.
std::string x_input_missing();
// Clicks `button` (1 left, 3 right) at screen point (x, y); false when xdotool failed.
bool x_click(const CorvaneWindow& window, int x, int y, int button);
// Presses and releases a key by its X name ("Escape").
bool x_key(const CorvaneWindow& window, const std::string& key);
// Answers the native message box whose title matches `title` (a regular
// expression, no single quote) with `key`: "Return" presses its default, the
// first button. Waits up to `wait` for the box, gives it the keyboard (there is
// no window manager to do so), then presses the key. False when no such box
// came or xdotool failed.
bool x_answer_box(const CorvaneWindow& window, const std::string& title, const std::string& key,
                  std::chrono::seconds wait = std::chrono::seconds(30));

}  // namespace corvane_test
