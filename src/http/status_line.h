#pragma once
// An HTTP status with its registered reason phrase, for the texts that show a
// service's status to the user. A server's own phrase is never shown.

#include <string>

namespace velta::http {

// "500 Internal Server Error", or "599 <unknown status code>".
std::string status_line(long status);

}  // namespace velta::http
