#pragma once
// New-mail notifications: one per conversation, replacing each other and
// summarising the conversation's latest lines, suppressed while the main
// window has focus. Activating one brings the window forward and hands the
// mail to the front end ("mail:open", then take_pending_open).
//
// The application state owns one Notifier; every member is safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "notify/notices.h"
#include "notify/open_mail_request.h"
#include "platform/desktop_notifications.h"

namespace velta::notify {

inline constexpr std::string_view kOpenMailEvent = "mail:open";

// How the notifier reaches the window; the shell supplies them.
struct NotifierHooks {
    // Restore the main window if minimised, show it, give it focus; nothing
    // when there is no window. Called from any thread.
    std::function<void()> present_window;
    // Emit an event to all windows. Called from any thread.
    std::function<void(std::string_view event, std::string_view payload_json)> emit;
    // Whether the main window has focus now.
    std::function<bool()> window_focused;
};

class Notifier : public std::enable_shared_from_this<Notifier> {
public:
    // Without a desktop service (none given) nothing is shown; clicks still work.
    static std::shared_ptr<Notifier> create(std::shared_ptr<platform::DesktopNotifications> desktop,
                                            NotifierHooks hooks);

    // The mail watcher's entry for one batch of an account's new mail: nothing
    // while the window has focus, else one notification per notice.
    void notify_new_mail(std::string_view account, const std::vector<mail::NoticeGroup>& notices);

    // Shows one notice; a failure is logged and otherwise ignored.
    void show_notification(const mail::NoticeGroup& notice);
    // Shows one notice; `done` (optional) gets the outcome on the notification thread.
    void show_toast(const mail::NoticeGroup& notice, std::function<void(Result<>)> done);

    // Keeps `request` for the front end (replacing an older one), brings the
    // window forward and emits "mail:open".
    void request_open_mail(OpenMailRequest request);
    // The take_pending_open command: the pending request, leaving none.
    std::optional<OpenMailRequest> take_pending_open();

    // The lines the conversation's notification currently summarises.
    std::vector<mail::NoticeLine> summarised_lines(std::uint32_t tag) const;

private:
    Notifier(std::shared_ptr<platform::DesktopNotifications> desktop, NotifierHooks hooks)
        : desktop_(std::move(desktop)), hooks_(std::move(hooks)) {}
    void on_activated(std::uint32_t tag, const mail::NoticeOpen& open);

    std::shared_ptr<platform::DesktopNotifications> desktop_;
    NotifierHooks hooks_;
    // Never held together, nor across a call into the desktop service or a hook.
    mutable std::mutex groups_mu_;
    std::map<std::uint32_t, std::vector<mail::NoticeLine>> notice_groups_;
    std::mutex pending_mu_;
    std::optional<OpenMailRequest> pending_open_mail_;
};

}  // namespace velta::notify
