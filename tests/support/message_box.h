#pragma once
// A window's native message box (the dialog plugin's GTK box on the window's
// own X display) answered as a person does with the keyboard. Made before the
// click that opens the box, it notes the windows already shown; answer() waits
// for a new top-level window, gives it the focus and presses Left and Return
// (the box's first button: OK, or the custom OK label, also where a warning
// opened on Cancel) or Escape (closing: the last button, Cancel). Needs xdotool (support/x_input.h says when it is missing).

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/patience.h"

namespace corvane_test {

class CorvaneWindow;

class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(const CorvaneWindow& window);
    // False when no box came within `wait` or it did not close once answered.
    bool answer(bool accept, std::chrono::milliseconds wait = velta::test::kPatience);
    // Presses `key` (an X key name) in the box as it opened, its focus where the box put it;
    // false when no box came or it did not close.
    bool press(const std::string& key, std::chrono::milliseconds wait = velta::test::kPatience);

private:
    std::set<std::string> shown() const;
    bool keys(const std::vector<std::string>& keys, std::chrono::milliseconds wait);

    const CorvaneWindow& window_;
    std::set<std::string> before_;
};

}  // namespace corvane_test
