#pragma once
// GLib (and the libraries built on it: GIO, libsecret, GTK, WebKitGTK) log
// through g_log; this sends those records to our subscriber, with the log
// domain as target.

#include <glib.h>

#include "core/log.h"

namespace velta::platform {

// Once per process; later calls do nothing.
void route_glib_logs();

log::Level glib_log_level(GLogLevelFlags flags);

}  // namespace velta::platform
