#include <libnotify/notify.h>

#include "core/log.h"
#include "core/ui_language.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_text.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::notification";

// Desktop notifications through the freedesktop notification service. Linux has
// no per-application permission: it is granted once the service is reachable.
class NotificationPlugin final : public Plugin {
public:
    explicit NotificationPlugin(std::string app_name) : app_name_(std::move(app_name)) {}
    std::string_view name() const override { return "notification"; }

    bool handle(PluginCall& c) override {
        Resolver& r = c.call.resolver;
        if (c.command == "is_permission_granted") {
            r.resolve(ready() ? "true" : "false");
        } else if (c.command == "request_permission" || c.command == "permission_state" ||
                   c.command == "check_permissions") {
            r.resolve(json_quote(ready() ? "granted" : "denied"));
        } else if (c.command == "notify" || c.command == "show") {
            JsonValue o = c.args["options"].is_object() ? c.args["options"] : c.args;
            std::string title = o.string_member("title").value_or("");
            std::string body = o.string_member("body").value_or("");
            std::string icon = o.string_member("icon").value_or("");
            if (!ready()) {
                r.reject(localized("les notifications du bureau ne sont pas disponibles",
                                   "desktop notifications are not available",
                                   "Desktop-Benachrichtigungen sind nicht verfügbar"));
                return true;
            }
            NotifyNotification* n =
                notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                        icon.empty() ? nullptr : icon.c_str());
            GError* err = nullptr;
            if (notify_notification_show(n, &err)) {
                r.resolve("null");
            } else {
                std::string msg = err ? err->message : "the notification could not be shown";
                log::warn(kLogTarget, "notification non affichée : {}", msg);
                r.reject(msg);
                if (err) g_error_free(err);
            }
            g_object_unref(n);
        } else {
            return false;
        }
        return true;
    }

private:
    bool ready() {
        if (!notify_is_initted()) notify_init(app_name_.c_str());
        return notify_is_initted();
    }
    std::string app_name_;
};

class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(std::vector<std::string> endpoints) : endpoints_(std::move(endpoints)) {}
    std::string_view name() const override { return "updater"; }

    bool handle(PluginCall& c) override {
        if (c.command != "check" && c.command != "download" && c.command != "install" &&
            c.command != "download_and_install")
            return false;
        // Updates are driven by the zav plugin, which brings endpoints of its own.
        if (endpoints_.empty()) {
            c.call.resolver.reject(kNoUpdaterEndpoints);
        } else {
            c.call.resolver.reject("the self-updater checks only with endpoints supplied by the zav plugin");
        }
        return true;
    }

private:
    std::vector<std::string> endpoints_;
};

}  // namespace

std::shared_ptr<Plugin> make_notification_plugin(std::string_view app_name) {
    return std::make_shared<NotificationPlugin>(std::string(app_name));
}

Result<std::shared_ptr<Plugin>> make_updater_plugin(std::string_view config_entry_json) {
    auto parsed = JsonValue::parse(config_entry_json);
    if (!parsed.ok() || !parsed->is_object())
        return AppError::invalid("plugins.updater: the configuration entry is not a JSON object");
    auto endpoints = parsed->string_list_member("endpoints");
    auto pubkey = parsed->string_member("pubkey");
    if (!endpoints) return AppError::invalid("plugins.updater: missing field `endpoints`");
    if (!pubkey) return AppError::invalid("plugins.updater: missing field `pubkey`");
    return std::shared_ptr<Plugin>(std::make_shared<UpdaterPlugin>(std::move(*endpoints)));
}

}  // namespace velta::platform
