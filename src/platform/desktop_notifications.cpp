/*
 * Shows desktop notices through libnotify on one dedicated thread that runs its own GLib main
 * loop. show() hands a task to that thread's context, where show_now creates or updates the
 * notification and the outcome goes to the caller's callback. Notifications with a key are kept in
 * a map until they close or fail to show, so that a later notice can replace them. Clicks and
 * closings come back as signals on the same context.
 */
#include "platform/desktop_notifications.h"

#include <libnotify/notify.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/ui_language.h"
#include "core/xml_escape.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::desktop_notifications";
constexpr const char* kDefaultAction = "default";

// Allocated by show() and freed by the destroy callback given to GLib along with it, after the
// task has run.
struct ShowTask {
    DesktopNotice notice;
    std::function<void(Result<>)> done;
    class LibnotifyNotifications* owner = nullptr;
};

struct ActionData {
    std::function<void()> on_activate;
};

class LibnotifyNotifications final : public DesktopNotifications {
public:
    LibnotifyNotifications(std::string app_name, std::string icon_name, std::string desktop_entry)
        : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)), desktop_entry_(std::move(desktop_entry)) {
        // Context and loop must exist before the thread starts: run() uses both, and show() may
        // queue work before the loop turns.
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // Not waited for (the first use may be on the window's thread): the
        // thread sets the library up before its loop runs the notices that
        // show() queues on its context meanwhile.
        thread_ = std::thread([this] { run(); });
    }

    void show(DesktopNotice notice, std::function<void(Result<>)> done) override {
        // From another thread the task is queued. On the notification thread itself, for example
        // inside on_activate, GLib runs it directly, so done is called before show() returns.
        auto* task = new ShowTask{std::move(notice), std::move(done), this};
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<ShowTask*>(data);
                Result<> r = t->owner->show_now(t->notice);
                if (t->done) t->done(std::move(r));
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<ShowTask*>(data); });
    }

    // Until the thread has tried, notices are taken: one that finds the
    // library not set up fails with its own error.
    bool available() const override { return !init_failed_.load(); }

private:
    void run() {
        pthread_setname_np(pthread_self(), "velta-notif");
        // The service proxy libnotify creates from here delivers its signals
        // (activations, closings) to this thread's context.
        g_main_context_push_thread_default(context_);
        if (!notify_is_initted()) notify_init(app_name_.c_str());
        init_failed_ = !notify_is_initted();
        // Nothing in this class quits the loop, so the thread serves notices until the process
        // ends.
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    }

    // On the notification thread.
    Result<> show_now(const DesktopNotice& notice) {
        // A failed set-up is tried again with each notice, so one early failure is not final.
        if (!notify_is_initted() && !notify_init(app_name_.c_str()))
            return AppError::message(std::string(localized(
                "les notifications du bureau ne sont pas disponibles",
                "desktop notifications are not available",
                "Desktop-Benachrichtigungen sind nicht verfügbar")));
        std::string title = notification_markup_text(notice.title);
        std::string body = notification_markup_text(notice.body);
        const std::string& icon_text = notice.icon.empty() ? icon_name_ : notice.icon;
        const char* icon = icon_text.empty() ? nullptr : icon_text.c_str();

        NotifyNotification* n = nullptr;
        if (notice.key) {
            // The lock is released before the libnotify calls that follow. on_closed takes it too,
            // and std::mutex is not recursive.
            std::lock_guard lock(mu_);
            if (auto it = shown_.find(*notice.key); it != shown_.end()) n = it->second;
        }
        if (n) {
            // Updating the same object makes the server replace the notice on screen. Its old
            // actions are cleared so that a click cannot run the previous notice's callback.
            notify_notification_update(n, title.c_str(), body.c_str(), icon);
            notify_notification_clear_actions(n);
        } else {
            n = notify_notification_new(title.c_str(), body.c_str(), icon);
            if (!notice.category.empty()) notify_notification_set_category(n, notice.category.c_str());
            // Without a key the notification is not in shown_, so its closing needs no handling.
            if (notice.key) g_signal_connect(n, "closed", G_CALLBACK(&LibnotifyNotifications::on_closed), this);
        }
        notify_notification_set_hint_uint32(n, "x-velta-group", notice.group);
        if (!desktop_entry_.empty()) notify_notification_set_hint_string(n, "desktop-entry", desktop_entry_.c_str());
        if (notice.on_activate) {
            // "default" is the action the freedesktop specification ties to a click on the notice
            // itself. The notification owns the ActionData and frees it through the last argument.
            notify_notification_add_action(
                n, kDefaultAction, std::string(localized("Ouvrir", "Open", "Öffnen")).c_str(),
                &LibnotifyNotifications::on_action, new ActionData{notice.on_activate},
                [](gpointer data) { delete static_cast<ActionData*>(data); });
        }

        GError* err = nullptr;
        bool shown = notify_notification_show(n, &err);
        // A failure without a GError still gets a text, the name of the call.
        std::string error = shown ? "" : (err ? err->message : "notify_notification_show");
        if (err) g_error_free(err);
        if (!notice.key) {
            // Nothing will replace or activate it: the server keeps it from here.
            g_object_unref(n);
        } else {
            std::lock_guard lock(mu_);
            // For a new notification the map takes over the reference from its creation; for a
            // replacement the entry is already there and stays as it is. If showing failed, both
            // cases drop entry and reference, so the next notice of that key starts afresh.
            auto [it, fresh] = shown_.try_emplace(*notice.key, n);
            if (!shown) {
                shown_.erase(it);
                g_object_unref(n);
            }
        }
        if (!shown) return AppError::message(error);
        return ok();
    }

    static void on_action(NotifyNotification*, char*, gpointer data) {
        auto* a = static_cast<ActionData*>(data);
        if (a->on_activate) a->on_activate();
    }

    // A closed notice is forgotten: the next one of its key starts a new one.
    static void on_closed(NotifyNotification* n, gpointer self_ptr) {
        auto* self = static_cast<LibnotifyNotifications*>(self_ptr);
        std::lock_guard lock(self->mu_);
        // The signal carries no key, so the entry is searched by pointer.
        for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it) {
            if (it->second == n) {
                self->shown_.erase(it);
                // Released once libnotify has finished its own signal handling.
                GSource* later = g_idle_source_new();
                g_source_set_callback(
                    later, [](gpointer p) -> gboolean { g_object_unref(p); return G_SOURCE_REMOVE; }, n,
                    nullptr);
                // Closings arrive on the notification thread, so the release also runs there, on a
                // later turn of its loop. The context holds its own reference to the source.
                g_source_attach(later, g_main_context_get_thread_default());
                g_source_unref(later);
                break;
            }
        }
    }

    std::string app_name_;
    std::string icon_name_;
    std::string desktop_entry_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mu_;
    // Atomic because run() writes it while other threads may be in available().
    std::atomic<bool> init_failed_{false};
    // Holds one reference per notification; guarded by mu_.
    std::map<std::uint32_t, NotifyNotification*> shown_;
    // Not joined anywhere. Destroying a std::thread that is still joinable terminates the process,
    // so the instance must not be destroyed.
    std::thread thread_;
};

}  // namespace

std::string notification_markup_text(std::string_view plain) { return xml_escape(plain); }

// Initialising the static is thread-safe in C++, so concurrent first callers share one instance
// and one thread.
std::shared_ptr<DesktopNotifications> libnotify_notifications(std::string_view app_name, std::string_view icon_name,
                                                              std::string_view desktop_entry) {
    // Never destroyed: libnotify's own state outlives any owner we could give it.
    static auto* instance = new std::shared_ptr<DesktopNotifications>(std::make_shared<LibnotifyNotifications>(
        std::string(app_name), std::string(icon_name), std::string(desktop_entry)));
    return *instance;
}

}  // namespace velta::platform
