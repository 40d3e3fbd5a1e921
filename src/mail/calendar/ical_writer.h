#pragma once
// Writing iCalendar content lines: folding at 75 octets (RFC 5545 3.1) and
// whole components. Control characters other than tab are dropped from every
// line written, so no copied value can end a line early and add properties.

#include <string>
#include <string_view>

#include "mail/calendar/ical_reader.h"

namespace velta::mail {

// Appends `line` folded (CR LF and a space before any octet that would pass
// 75 on its physical line, never inside a character), ending with CR LF.
void ical_fold_line(std::string& out, std::string_view line);

// Appends BEGIN, the raw lines of the properties, the children and END, each
// folded. Components deeper than `kIcalMaxDepth` below `component` are left out.
void ical_write_property(const IcalComponent& component, std::string& out);

}  // namespace velta::mail
