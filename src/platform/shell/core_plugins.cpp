#include "platform/shell/core_plugins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/plugins/path_ops.h"
#include "platform/shell/json_text.h"

namespace velta::platform {

namespace {

void answer(Resolver& r, const Result<std::string>& value) {
    if (value.ok()) {
        r.resolve(json_quote(*value));
    } else {
        r.reject(value.error().text());
    }
}

class EventPlugin final : public Plugin {
public:
    explicit EventPlugin(const CorePluginHost& shell) : shell_(shell) {}
    std::string_view name() const override { return "event"; }

    bool handle(PluginCall& c) override {
        Resolver& r = c.call.resolver;
        auto event = c.args.string_member("event");
        if (c.command == "listen") {
            auto handler = c.args.number_member("handler");
            if (!event || !handler) return reject_args(r, "listen", !event ? "event" : "handler");
            if (!is_valid_event_name(*event)) return reject_name(r, *event);
            r.resolve(std::to_string(shell_.events.listen(*event, static_cast<std::uint64_t>(*handler))));
            return true;
        }
        if (c.command == "unlisten") {
            auto id = c.args.number_member("eventId");
            if (!event || !id) return reject_args(r, "unlisten", !event ? "event" : "eventId");
            shell_.events.unlisten(*event, static_cast<std::uint64_t>(*id));
            r.resolve("null");
            return true;
        }
        if (c.command == "emit" || c.command == "emit_to") {
            if (!event) return reject_args(r, std::string(c.command), "event");
            JsonValue payload = c.args["payload"];
            auto sent = shell_.emit(*event, payload.to_json());
            if (!sent.ok()) return reject_name(r, *event);
            r.resolve("null");
            return true;
        }
        return false;
    }

private:
    static bool reject_args(Resolver& r, std::string_view command, std::string_view key) {
        r.reject(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                             command, key));
        return true;
    }
    static bool reject_name(Resolver& r, std::string_view event) {
        r.reject(fmt::format("illegal event name: {}", event));
        return true;
    }
    CorePluginHost shell_;
};

class PathPlugin final : public Plugin {
public:
    explicit PathPlugin(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string_view name() const override { return "path"; }

    bool handle(PluginCall& c) override {
        Resolver& r = c.call.resolver;
        auto path = c.args.string_member("path");
        auto paths = c.args.string_list_member("paths");
        auto need_path = [&]() {
            r.reject(fmt::format("invalid args `path` for command `{}`: command {} missing required key path",
                                 c.command, c.command));
            return true;
        };
        if (c.command == "join" || c.command == "resolve") {
            if (!paths) {
                r.reject(fmt::format("invalid args `paths` for command `{}`: command {} missing required key paths",
                                     c.command, c.command));
                return true;
            }
            r.resolve(json_quote(c.command == "join" ? path_ops::join(*paths) : path_ops::resolve(*paths)));
            return true;
        }
        if (c.command == "basename") {
            if (!path) return need_path();
            answer(r, path_ops::basename(*path, c.args.string_member("ext").value_or("")));
            return true;
        }
        if (c.command == "dirname") {
            if (!path) return need_path();
            answer(r, path_ops::dirname(*path));
            return true;
        }
        if (c.command == "extname") {
            if (!path) return need_path();
            answer(r, path_ops::extname(*path));
            return true;
        }
        if (c.command == "normalize") {
            if (!path) return need_path();
            r.resolve(json_quote(path_ops::normalize(*path)));
            return true;
        }
        if (c.command == "is_absolute") {
            if (!path) return need_path();
            r.resolve(path_ops::is_absolute(*path) ? "true" : "false");
            return true;
        }
        if (c.command == "resolve_directory") {
            auto dir = c.args.string_member("directory");
            auto base = dir ? base_directory(*dir, identifier_) : std::nullopt;
            if (!base) {
                r.reject("unknown base directory: " + dir.value_or(c.args["directory"].to_json()));
                return true;
            }
            std::string out = base->string();
            if (path && !path->empty()) out = path_ops::join({out, *path});
            r.resolve(json_quote(out));
            return true;
        }
        return false;
    }

private:
    std::string identifier_;
};

class AppPlugin final : public Plugin {
public:
    explicit AppPlugin(const AppContext& ctx) : ctx_(ctx) {}
    std::string_view name() const override { return "app"; }

    bool handle(PluginCall& c) override {
        Resolver& r = c.call.resolver;
        if (c.command == "version") {
            r.resolve(json_quote(ctx_.config.version));
        } else if (c.command == "name") {
            r.resolve(json_quote(ctx_.config.product_name));
        } else if (c.command == "identifier") {
            r.resolve(json_quote(ctx_.config.identifier));
        } else if (c.command == "shell_version") {
            r.resolve(json_quote(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                                             webkit_get_minor_version(), webkit_get_micro_version())));
        } else if (c.command == "supports_multiple_windows") {
            r.resolve("false");
        } else {
            return false;
        }
        return true;
    }

private:
    const AppContext& ctx_;
};

// Read-only window queries and the maximize toggle; nothing moves, resizes or closes.
class WindowPlugin final : public Plugin {
public:
    explicit WindowPlugin(const CorePluginHost& shell) : shell_(shell) {}
    std::string_view name() const override { return "window"; }

    bool handle(PluginCall& c) override {
        Resolver& r = c.call.resolver;
        GtkWindow* w = shell_.main_window();
        auto flag = [&](bool v) { r.resolve(v ? "true" : "false"); };
        auto state = [&]() -> GdkWindowState {
            GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
            return g ? gdk_window_get_state(g) : GdkWindowState{};
        };
        static constexpr std::string_view known[] = {
            "title",        "is_focused",   "is_maximized", "is_minimized", "is_fullscreen",
            "is_visible",   "is_resizable", "is_decorated", "scale_factor", "inner_size",
            "outer_size",   "internal_toggle_maximize"};
        if (std::find(std::begin(known), std::end(known), c.command) == std::end(known)) return false;
        if (!w) {
            r.reject("window not found");
            return true;
        }
        if (c.command == "title") {
            const char* t = gtk_window_get_title(w);
            r.resolve(json_quote(t ? t : ""));
        } else if (c.command == "is_focused") {
            flag(gtk_window_is_active(w));
        } else if (c.command == "is_maximized") {
            flag(gtk_window_is_maximized(w));
        } else if (c.command == "is_minimized") {
            flag(state() & GDK_WINDOW_STATE_ICONIFIED);
        } else if (c.command == "is_fullscreen") {
            flag(state() & GDK_WINDOW_STATE_FULLSCREEN);
        } else if (c.command == "is_visible") {
            flag(gtk_widget_get_visible(GTK_WIDGET(w)));
        } else if (c.command == "is_resizable") {
            flag(gtk_window_get_resizable(w));
        } else if (c.command == "is_decorated") {
            flag(gtk_window_get_decorated(w));
        } else if (c.command == "scale_factor") {
            r.resolve(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
        } else if (c.command == "inner_size" || c.command == "outer_size") {
            int width = 0, height = 0;
            gtk_window_get_size(w, &width, &height);
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            r.resolve(fmt::format(R"({{"width":{},"height":{}}})", width * scale, height * scale));
        } else if (c.command == "internal_toggle_maximize") {
            if (gtk_window_is_maximized(w)) {
                gtk_window_unmaximize(w);
            } else {
                gtk_window_maximize(w);
            }
            r.resolve("null");
        } else {
            return false;
        }
        return true;
    }

private:
    CorePluginHost shell_;
};

}  // namespace

std::vector<std::shared_ptr<Plugin>> make_core_plugins(const CorePluginHost& shell) {
    return {std::make_shared<EventPlugin>(shell), std::make_shared<PathPlugin>(shell.context.config.identifier),
            std::make_shared<AppPlugin>(shell.context), std::make_shared<WindowPlugin>(shell)};
}

}  // namespace velta::platform
