#pragma once
// The program's words for the transport failures (transport_failure.h) in
// the UI language, for the texts that are the program's own: the update
// check's error, a changed certificate. The mail clients' errors keep the
// system's and the TLS library's words as they are.

#include <string>
#include <string_view>

#include "core/transport_failure.h"
#include "core/ui_language.h"

namespace velta {

// A failure whose whole text is `english` (the HTTP client's): the words
// for it, or `english` when the program has none.
std::string transport_failure_text(TransportFailure failure, std::string_view english, UiLanguage lang);
inline std::string transport_failure_text(TransportFailure failure, std::string_view english) {
    return transport_failure_text(failure, english, ui_language());
}

}  // namespace velta
