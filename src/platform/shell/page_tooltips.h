#pragma once
// The page's tooltips (an element's title, drawn by GTK) stay with their
// control: a click drops the one the view holds, so none comes up late over
// whatever took the clicked control's place, and a drawn tooltip lets every
// click through to the page under it.

#include <webkit2/webkit2.h>

namespace velta::platform {

// Loop thread, once per view.
void tie_tooltips_to_controls(WebKitWebView* view);

}  // namespace velta::platform
