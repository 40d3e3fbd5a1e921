#pragma once
// Opening a URL in the desktop's default browser: GIO's handler for the
// URL's scheme, as the desktop's own settings choose it.

#include <string_view>

#include "core/result.h"

namespace velta::platform {

// Blocking (it starts the handler): run it on the blocking pool. A failure
// is a message error "could not open the browser: …" with GIO's text.
Result<> open_in_browser(std::string_view url);

}  // namespace velta::platform
