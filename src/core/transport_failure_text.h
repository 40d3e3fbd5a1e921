#pragma once
// The program's words for the transport failures (transport_failure.h) in
// the UI language, for the texts shown to the person: the connection test's
// message, the update check's error. The errors keep the network code's
// English; the system's, the TLS library's and the server's own words stay
// as they are, as the detail. French puts its space before the colon, as the
// interface's texts do.

#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/transport_failure.h"
#include "core/ui_language.h"

namespace velta {

// `error`'s display text with its transport failure in `lang`'s words;
// English, or an error without one, keeps the text as it is.
std::string transport_failure_text(const AppError& error, UiLanguage lang);
inline std::string transport_failure_text(const AppError& error) {
    return transport_failure_text(error, ui_language());
}

// A failure whose whole text is `english` (the HTTP client's): the words
// for it, or `english` when the program has none.
std::string transport_failure_text(TransportFailure failure, std::string_view english, UiLanguage lang);
inline std::string transport_failure_text(TransportFailure failure, std::string_view english) {
    return transport_failure_text(failure, english, ui_language());
}

}  // namespace velta
