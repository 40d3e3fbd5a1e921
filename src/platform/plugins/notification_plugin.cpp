/*
 * Answers the page's commands for desktop notifications and for the self-updater. Notification
 * calls go through ready, which gets the client from the stored source on demand; permission
 * queries turn its result into an immediate answer, while showing a notice leaves the answer to
 * the client's callback. The updater plugin rejects its four commands with a message chosen by
 * whether endpoints were configured. The factories at the end decide where the client comes from
 * and check the updater's configuration entry.
 */
#include <functional>
#include <memory>

#include "core/log.h"
#include "core/ui_language.h"
#include "platform/desktop_notifications.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_text.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::notification";

// Desktop notifications the page asks for, through the back end's own
// notification client: markup in title and body is escaped, and libnotify is
// never called from the loop thread. Linux has no per-application
// permission: it is granted once the client is set up.
class NotificationPlugin final : public Plugin {
public:
    using Source = std::function<std::shared_ptr<DesktopNotifications>()>;
    explicit NotificationPlugin(Source source) : source_(std::move(source)) {}
    std::string_view name() const override { return "notification"; }

    bool handle(PluginCall& c) override {
        Resolver& r = c.call.resolver;
        // This command answers with a bare JSON boolean, the next three with a quoted string.
        // Merely asking can start the client, since ready does so.
        if (c.command == "is_permission_granted") {
            r.resolve(ready() ? "true" : "false");
        } else if (c.command == "request_permission" || c.command == "permission_state" ||
                   c.command == "check_permissions") {
            r.resolve(json_quote(ready() ? "granted" : "denied"));
        } else if (c.command == "notify" || c.command == "show") {
            // The fields may sit in an options object or directly in the arguments:
            // {"options":{"title":"Hi"}} and {"title":"Hi"} give the same title.
            JsonValue o = c.args["options"].is_object() ? c.args["options"] : c.args;
            // Must come before show: ready is what fills desktop_, which may still be null at this
            // point.
            if (!ready()) {
                r.reject(localized("les notifications du bureau ne sont pas disponibles",
                                   "desktop notifications are not available",
                                   "Desktop-Benachrichtigungen sind nicht verfügbar"));
                return true;
            }
            DesktopNotice notice;
            notice.title = o.string_member("title").value_or("");
            notice.body = o.string_member("body").value_or("");
            notice.icon = o.string_member("icon").value_or("");
            // The resolver moves into the callback, so the call stays open after handle returns
            // true, until the client reports the outcome. r must not be used afterwards.
            desktop_->show(std::move(notice), [resolver = std::move(r)](Result<> shown) mutable {
                if (shown.ok()) {
                    resolver.resolve("null");
                    return;
                }
                log::warn(kLogTarget, "notification non affichée : {}", shown.error().text());
                resolver.reject(shown.error().text());
            });
        } else {
            return false;
        }
        return true;
    }

private:
    // The client starts on first use, not with the shell.
    bool ready() {
        // Only a non-null client is kept. If the source returns null, the next call asks it again;
        // a client that exists but is not available stays, and its state is read afresh on each
        // call.
        if (!desktop_) desktop_ = source_();
        return desktop_ && desktop_->available();
    }
    Source source_;
    std::shared_ptr<DesktopNotifications> desktop_;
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

// The name is copied because the source runs on first use, when the view passed in may no longer
// be valid.
std::shared_ptr<Plugin> make_notification_plugin(std::string_view app_name) {
    return std::make_shared<NotificationPlugin>(
        [name = std::string(app_name)] { return libnotify_notifications(name); });
}

// Takes a client that already exists. A null one gives a plugin that answers "denied" and rejects
// notify and show.
std::shared_ptr<Plugin> make_notification_plugin(std::shared_ptr<DesktopNotifications> desktop) {
    return std::make_shared<NotificationPlugin>([desktop] { return desktop; });
}

Result<std::shared_ptr<Plugin>> make_updater_plugin(std::string_view config_entry_json) {
    auto parsed = JsonValue::parse(config_entry_json);
    if (!parsed.ok() || !parsed->is_object())
        return AppError::invalid("plugins.updater: the configuration entry is not a JSON object");
    auto endpoints = parsed->string_list_member("endpoints");
    auto pubkey = parsed->string_member("pubkey");
    // An empty list passes and gives a plugin that rejects with kNoUpdaterEndpoints; only an
    // absent one is an error. A pubkey is required even when the list is empty.
    if (!endpoints) return AppError::invalid("plugins.updater: missing field `endpoints`");
    if (!pubkey) return AppError::invalid("plugins.updater: missing field `pubkey`");
    return std::shared_ptr<Plugin>(std::make_shared<UpdaterPlugin>(std::move(*endpoints)));
}

}  // namespace velta::platform
