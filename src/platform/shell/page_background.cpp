/*
 * Answers whether GTK is set to a dark theme, from the environment first and the default settings
 * otherwise.
 */
#include "platform/shell/page_background.h"

#include <gtk/gtk.h>

#include <string>

namespace velta::platform {

namespace {

bool names_dark_variant(std::string_view theme) {
    auto ends_with = [&](std::string_view tail) {
        return theme.size() >= tail.size() && theme.substr(theme.size() - tail.size()) == tail;
    };
    return ends_with("-dark") || ends_with("-Dark") || ends_with(":dark");
}

}  // namespace

bool gtk_prefers_dark() {
    // A GTK_THEME that is not empty decides alone: Adwaita:dark gives true, and Adwaita gives
    // false even when the settings prefer dark.
    if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) return names_dark_variant(forced);
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    const bool dark = prefer || (name && names_dark_variant(name));
    // g_object_get handed over a copy of the name; g_free accepts null.
    g_free(name);
    return dark;
}

}  // namespace velta::platform
