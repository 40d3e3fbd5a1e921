#pragma once
// The program's words for the transport failures that the network code
// reports in its own fixed English: a name that gives no address, a refused,
// reset or timed-out connection, a certificate the chain check refused. The
// texts shown to the person (the connection test's message, the update
// check's error) go through here so that they follow the UI language; the
// errors themselves keep their English, which the watchers classify by.
// Whatever the table does not know (the system's, the TLS library's or the
// server's own words) stays as it is, as the detail.

#include <string>
#include <string_view>

#include "core/ui_language.h"

namespace velta {

// `text` with each known phrase in `lang`; English leaves it as it is.
std::string transport_failure_text(std::string_view text, UiLanguage lang);
inline std::string transport_failure_text(std::string_view text) {
    return transport_failure_text(text, ui_language());
}

}  // namespace velta
