#pragma once
// The colour the window shows before the page paints: the page's own canvas
// colour (--bg-canvas in ui/src/styles/index.css) for the theme in force, so
// no white or grey frame comes first.

#include <string_view>

namespace velta::platform {

inline constexpr std::string_view kLightCanvas = "#f4f1ea";
inline constexpr std::string_view kDarkCanvas = "#0d1525";

inline std::string_view page_background(bool dark) { return dark ? kDarkCanvas : kLightCanvas; }

// Whether GTK's settings ask for the dark variant (the preference flag, or a
// theme named "…-dark" or "…:dark", GTK_THEME included): what WebKit answers
// the page's prefers-color-scheme query with.
bool gtk_prefers_dark();

}  // namespace velta::platform
