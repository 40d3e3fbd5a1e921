#include "platform/shell/window_focus.h"

#include <gtk/gtk.h>

#include "platform/shell/shell.h"

namespace velta::platform {

bool main_window_is_active(const Shell& shell) {
    GtkWindow* window = shell.main_window();
    return window && gtk_window_is_active(window);
}

}  // namespace velta::platform

namespace velta::platform {

void present_main_window(Shell& shell) {
    GtkWindow* window = shell.main_window();
    if (!window) return;
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
}

}  // namespace velta::platform
