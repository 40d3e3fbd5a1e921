#pragma once
// The buttons of a native message box, read from the page's `buttons` value:
// "Ok", "OkCancel", "YesNo", "YesNoCancel", or {"OkCustom": label},
// {"OkCancelCustom": [ok, cancel]}, {"YesNoCancelCustom": [yes, no, cancel]}.
// The box answers the pressed button's answer text ("Ok", "Cancel", "Yes",
// "No" or the custom label); closing it answers the last button's.

#include <string>
#include <vector>

#include "platform/shell/json_value.h"

namespace velta::platform {

struct MessageButton {
    std::string label;   // shown
    std::string answer;  // answered to the page
};

// An absent or unknown value gives the single OK button.
std::vector<MessageButton> message_buttons(const JsonValue& buttons);

}  // namespace velta::platform
