#pragma once
// Input sent to a window's X display as a person's is (through the XTEST
// extension, by xdotool). WebDriver's own input is synthesised inside WebKit,
// which opens no native menus for it; these reach GTK like a real mouse.

#include <string>

namespace corvane_test {

class CorvaneWindow;

// Empty when xdotool is there, else why not.
std::string x_input_missing();
// Moves the pointer to screen point (x, y) and leaves it there.
bool x_move(const CorvaneWindow& window, int x, int y);
// Clicks `button` (1 left, 3 right) at screen point (x, y); false when xdotool failed.
bool x_click(const CorvaneWindow& window, int x, int y, int button);
// Presses and releases a key by its X name ("Escape").
bool x_key(const CorvaneWindow& window, const std::string& key);
// Types `text` key by key as a keyboard does (a tab is the Tab key), at `delay_ms` between keys.
bool x_type(const CorvaneWindow& window, const std::string& text, int delay_ms = 12);

// A page script: the screen point of the middle of the first drawn match of the
// selector arguments[0], where x_click aims; null while none is drawn.
inline constexpr const char* kScreenCentreScript = R"JS(
  const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length > 0);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];
)JS";
}  // namespace corvane_test
