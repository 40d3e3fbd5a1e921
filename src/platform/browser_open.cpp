/*
 * Hands a URL to GIO's default handler and turns a failure into a localized message with the URL
 * taken out.
 */
#include "platform/browser_open.h"

#include <gio/gio.h>

#include <string>

#include "core/ui_language.h"

namespace velta::platform {

Result<> open_in_browser(std::string_view url) {
    // GIO needs a zero-terminated string, which a string_view does not promise.
    const std::string text(url);
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &err)) return Unit{};
    std::string why = err && err->message ? err->message : "no handler";
    if (err) g_error_free(err);
    // The URL carries the sign-in's state: it never goes into an error text.
    for (auto at = why.find(text); !text.empty() && at != std::string::npos; at = why.find(text))
        why.replace(at, text.size(), "URL");
    return AppError::message(std::string(localized("ouverture du navigateur impossible: ", "could not open the browser: ",
                                                   "Browser konnte nicht geöffnet werden: ")) +
                             why);
}

}  // namespace velta::platform
