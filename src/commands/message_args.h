#pragma once
// The arguments that name one message of an account: `accountId`,
// `folder`, `uid`, read from a call; a folder argument that could end an
// IMAP command line is refused here and again by each body.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell/invocation.h"

namespace velta::commands {

struct MessageRef {
    std::string account_id;
    std::string folder;
    std::uint32_t uid = 0;
};

// None when the call has been answered with the argument's error.
std::optional<MessageRef> read_message_ref(platform::Invocation& call);
// A string argument naming a folder, checked the same way.
std::optional<std::string> read_folder_arg(platform::Invocation& call, std::string_view key);

}  // namespace velta::commands
