#pragma once
// Desktop notifications shown by the back end itself (new mail), through the
// freedesktop notification service (libnotify over D-Bus). A notice with the
// key of one still shown replaces it; activating a notice (a click on it)
// runs its callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velta::platform {

struct DesktopNotice {
    std::uint32_t key = 0;    // notices of one key replace each other
    std::uint32_t group = 0;  // shared by related notices (one account)
    std::string title;        // plain text: escaped before it reaches the server
    std::string body;         // plain text, lines separated by line feeds
    // Runs on the notification thread (or the loop that owns the service
    // connection); it must not block.
    std::function<void()> on_activate;
};

class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Returns at once; `done` gets the outcome on the notification thread.
    virtual void show(DesktopNotice notice, std::function<void(Result<>)> done) = 0;
};

// The process's one libnotify client (libnotify is process-wide itself): its
// own thread and main context, started on first use, kept until exit.
// `app_name` only counts on the first call.
std::shared_ptr<DesktopNotifications> libnotify_notifications(std::string_view app_name);

// Title and body as the notification server reads them: markup escaped.
std::string notification_markup_text(std::string_view plain);

}  // namespace velta::platform
