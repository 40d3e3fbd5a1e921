#pragma once
// The iCalendar reader (RFC 5545): text to a tree of components and content
// lines, leniently. Lines that cannot be read are skipped, unbalanced
// BEGIN/END lines are repaired, and nesting deeper than `kIcalMaxDepth` is
// dropped so that hostile text cannot exhaust the stack.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/calendar.h"

namespace velta::mail {

// Components below this many levels (VCALENDAR is level 1) are ignored with
// their lines; real calendars use four.
inline constexpr std::size_t kIcalMaxDepth = 32;

struct IcalProperty {
    std::string name;                                         // upper case, never empty
    std::vector<std::pair<std::string, std::string>> params;  // names upper case, values trimmed, unquoted
    std::string value;                                        // as written
    std::string raw;                                          // the unfolded line

    // The value of the first parameter of that name (upper case), if any.
    const std::string* param(std::string_view upper_name) const;
};

struct IcalComponent {
    std::string name;  // upper case
    std::vector<IcalProperty> properties;
    std::vector<IcalComponent> children;

    IcalComponent() = default;
    IcalComponent(IcalComponent&&) noexcept = default;
    IcalComponent& operator=(IcalComponent&&) noexcept = default;
    IcalComponent(const IcalComponent&) = default;
    IcalComponent& operator=(const IcalComponent&) = default;
    // Torn down without recursion, whatever the depth of a hand-built tree.
    ~IcalComponent();

    // The first property of that name (upper case), if any.
    const IcalProperty* first(std::string_view upper_name) const;
};

// The first top-level VCALENDAR of the text, or none.
std::optional<IcalComponent> ical_parse(std::string_view text);

// Backslash escapes undone ("\n" and "\N" give a line feed), then trimmed.
std::string ical_unescape_text(std::string_view value);

// The unescaped value of the first property of that name when not empty.
std::optional<std::string> ical_property_text(const IcalComponent& component, std::string_view upper_name);

// An ORGANIZER or ATTENDEE line as a person; none without a usable address.
std::optional<CalPerson> cal_person_from_property(const IcalProperty& property);

// Removes one pair of surrounding double quotes.
std::string_view strip_outer_quotes(std::string_view text);

}  // namespace velta::mail
