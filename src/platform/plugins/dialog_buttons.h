#pragma once
// The buttons of a native message box, read from the page's `buttons` value:
// "Ok", "OkCancel", "YesNo", "YesNoCancel", or {"OkCustom": label},
// {"OkCancelCustom": [ok, cancel]}, {"YesNoCancelCustom": [yes, no, cancel]}.
// The box answers the pressed button's answer text ("Ok", "Cancel", "Yes",
// "No" or the custom label); closing it answers the last button's.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/json_value.h"

namespace velta::platform {

struct MessageButton {
    std::string label;   // shown
    std::string answer;  // answered to the page
};

// An absent or unknown value gives the single OK button.
std::vector<MessageButton> message_buttons(const JsonValue& buttons);

// The button a message box opens with the focus on: a warning asks before
// what cannot be undone, so its last button (Cancel, the one that keeps
// things as they are) takes a stray Space or Return; any other box, its first.
std::size_t focused_button(std::string_view kind, std::size_t button_count);

}  // namespace velta::platform
