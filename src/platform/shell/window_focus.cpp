/*
 * Asks GTK on each call, keeping no focus state; without a window it answers false.
 */
#include "platform/shell/window_focus.h"

#include <gtk/gtk.h>

#include "platform/shell/shell.h"

namespace velta::platform {

bool main_window_is_active(const Shell& shell) {
    GtkWindow* window = shell.main_window();
    return window && gtk_window_is_active(window);
}

}  // namespace velta::platform
