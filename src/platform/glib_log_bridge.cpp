/*
 * Passes GLib's structured log records to the program's own log. route_glib_logs installs the
 * writer, which picks domain and message out of each record's fields, maps the level and writes
 * the record if that level is enabled for the domain.
 */
#include "platform/glib_log_bridge.h"

#include <cstring>
#include <mutex>
#include <string_view>

namespace velta::platform {

namespace {

std::string_view field_text(const GLogField& f) {
    if (!f.value) return {};
    const char* v = static_cast<const char*>(f.value);
    // A negative length means NUL-terminated text; otherwise the value need not be terminated and
    // the length decides.
    return f.length < 0 ? std::string_view(v) : std::string_view(v, static_cast<std::size_t>(f.length));
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n,
                                   gpointer) {
    // Stays the target when a record has no domain or an empty one.
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < n; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            auto d = field_text(fields[i]);
            if (!d.empty()) domain = d;
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = field_text(fields[i]);
        }
    }
    log::Level level = glib_log_level(flags);
    if (log::enabled(level, domain)) log::write(level, domain, message);
    // Records dropped by the filter count as handled too.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

log::Level glib_log_level(GLogLevelFlags flags) {
    // Several bits can be set at once, so the most severe is tested first.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
    return log::Level::Debug;
}

void route_glib_logs() {
    // GLib aborts when its writer is set twice.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace velta::platform
