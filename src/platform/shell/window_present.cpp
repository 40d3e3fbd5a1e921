/*
 * Queues the work on the loop and returns before it runs, so the shell must outlive the queued
 * call.
 */
#include "platform/shell/window_present.h"

#include <gtk/gtk.h>

#include "platform/shell/shell.h"

namespace velta::platform {

void present_main_window(Shell& shell) {
    shell.post([&shell] {
        GtkWindow* window = shell.main_window();
        if (!window) return;
        gtk_window_deiconify(window);
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_present(window);
    });
}

}  // namespace velta::platform
