#pragma once
// What a person sees of a view, checked in the real window: every control and
// text the view names is on screen, uncovered, and drawn in a colour that
// differs from what lies behind it, what it must not show is not drawn, every
// overlay (composer, dialogs, menus, suggestion lists) has an opaque
// background, and in the dark theme no chip, badge or banner keeps a light tint. The page's structure can
// be right while all of this is wrong, so the window tests call it on every
// view they open, at the common window sizes and in both themes, and save a
// screenshot of each for a reviewer.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace corvane_test {

class CorvaneWindow;

// A control or text a view names: a CSS selector (its first drawn match is
// checked) and the name a failure gives it.
struct ViewControl {
    std::string name;
    std::string selector;
};

// The view at each layout: wide windows (1024 px and more) and narrow ones,
// where the single-pane layout shows other controls; and what each layout
// must not show (drawn, in the window and uncovered, it is a fault).
struct ViewParts {
    std::vector<ViewControl> wide;
    std::vector<ViewControl> narrow;
    std::vector<ViewControl> wide_hidden = {};
    std::vector<ViewControl> narrow_hidden = {};
};

struct ViewSize {
    int width;
    int height;
};
inline constexpr ViewSize kViewSizes[] = {{1280, 800}, {800, 600}};

// The faults of the view as drawn now, each naming the view and the element;
// empty when it looks right. Overlays are found by their roles.
std::vector<std::string> view_faults(CorvaneWindow& window, const std::string& view,
                                     const std::vector<ViewControl>& controls,
                                     const std::vector<ViewControl>& hidden = {});

// Sets the window's inner size (the page's viewport); false when it cannot.
bool resize_view(CorvaneWindow& window, const ViewSize& size);

// Switches the page between the light and the dark theme, as the theme setting
// does, and waits for its colours to be painted.
void set_dark_theme(CorvaneWindow& window, bool dark);

// Saves out_dir()/<stem>-light.png and <stem>-dark.png, each once its theme
// is painted; leaves the page in the light theme.
void screenshot_in_both_themes(CorvaneWindow& window, const std::string& stem);

// The colour most of the first drawn match of `selector` is painted in (its
// background, under a short text), read from the window's screenshot saved as
// out_dir()/<png>: the style can give a colour that the web view does not
// paint. Null when nothing matches or the screenshot cannot be read.
std::optional<std::array<int, 3>> painted_colour(CorvaneWindow& window, const std::string& selector,
                                                 const std::string& png);

// At every size of kViewSizes and in both themes: checks the view (a
// non-fatal failure per fault) and saves out_dir()/views/<view>-<w>x<h>-<theme>.png.
// Leaves the window at 1280 x 800 in the light theme.
void check_view(CorvaneWindow& window, const std::string& view, const ViewParts& parts);

}  // namespace corvane_test
