#pragma once
// Desktop notifications, through the freedesktop notification service
// (libnotify over D-Bus), for the back end's own notices (new mail) and for
// those the page asks for. A notice with the key of one still shown replaces
// it; activating a notice (a click on it) runs its callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velta::platform {

struct DesktopNotice {
    // Notices of one key replace each other; a notice without one replaces nothing.
    std::optional<std::uint32_t> key;
    std::uint32_t group = 0;  // shared by related notices (one account)
    std::string title;        // plain text: escaped before it reaches the server
    std::string body;         // plain text, lines separated by line feeds
    // Runs on the notification thread (or the loop that owns the service
    // connection); it must not block.
    // None: the notice offers no action.
    std::function<void()> on_activate;
    std::string category;  // e.g. "email.arrived"; none when empty
    std::string icon;      // an icon name or file; none when empty
};

class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Returns at once; `done` gets the outcome on the notification thread.
    virtual void show(DesktopNotice notice, std::function<void(Result<>)> done) = 0;
    // Whether notices can be shown at all: false once the client library is
    // known not to set up. Never waits.
    virtual bool available() const = 0;
};

// The process's one libnotify client (libnotify is process-wide itself): its
// own thread and main context, started on first use without waiting for it,
// kept until exit.
// The arguments only count on the first call: `icon_name` (the installed
// icon's name) is the icon of every notice that names none, and
// `desktop_entry` (the desktop file's name without ".desktop") tells the
// desktop which application sent it; empty, neither is sent.
std::shared_ptr<DesktopNotifications> libnotify_notifications(std::string_view app_name,
                                                              std::string_view icon_name = {},
                                                              std::string_view desktop_entry = {});

// Title and body as the notification server reads them: markup escaped.
std::string notification_markup_text(std::string_view plain);

}  // namespace velta::platform
