#include "platform/shell/page_tooltips.h"

#include <gtk/gtk.h>

namespace velta::platform {

namespace {

// GTK's own tooltip window takes no input: the pointer's clicks reach what
// it is drawn over. Set at each showing, on the window GTK maps.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    GdkWindow* drawn = object && g_strcmp0(G_OBJECT_TYPE_NAME(object), "GtkTooltipWindow") == 0
                           ? gtk_widget_get_window(GTK_WIDGET(object))
                           : nullptr;
    if (drawn) {
        cairo_region_t* nowhere = cairo_region_create();
        gdk_window_input_shape_combine_region(drawn, nowhere, 0, 0);
        cairo_region_destroy(nowhere);
    }
    return TRUE;  // stays for every later showing
}

// From a click to the pointer's next move the view shows no tooltip. WebKit
// names an element's title a moment after the pointer reaches it, so a
// click made at once hears of the clicked control's title after the click;
// the control may be gone by then (the back arrow gives way to the menu
// button), and GTK would still draw its title over the successor.
struct Hold {
    bool held = false;
};

constexpr const char* kHoldKey = "corvane-tooltip-hold";

Hold& hold_of(GtkWidget* view) { return *static_cast<Hold*>(g_object_get_data(G_OBJECT(view), kHoldKey)); }

gboolean on_press(GtkWidget* view, GdkEvent*, gpointer) {
    hold_of(view).held = true;
    gtk_widget_set_has_tooltip(view, FALSE);
    return FALSE;
}

gboolean on_motion(GtkWidget* view, GdkEvent*, gpointer) {
    hold_of(view).held = false;
    return FALSE;
}

void on_has_tooltip(GObject* view, GParamSpec*, gpointer) {
    GtkWidget* widget = GTK_WIDGET(view);
    if (hold_of(widget).held && gtk_widget_get_has_tooltip(widget)) gtk_widget_set_has_tooltip(widget, FALSE);
}

}  // namespace

void tie_tooltips_to_controls(WebKitWebView* view) {
    // Once for the process: GTK keeps one tooltip window per display.
    static const gulong hook =
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
    (void)hook;
    g_object_set_data_full(G_OBJECT(view), kHoldKey, new Hold, [](gpointer h) { delete static_cast<Hold*>(h); });
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), nullptr);
}

}  // namespace velta::platform
