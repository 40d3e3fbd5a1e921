#pragma once
// XOAUTH2: the initial response, and the refusal slot where a challenge of
// the server (its error details) is kept for the user's message.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace velta::imap {

// "user=" login 0x01 "auth=Bearer " token 0x01 0x01, in base64.
std::string xoauth2_initial_response(std::string_view login, std::string_view token);

struct RefusalSlot {
    std::mutex mu;
    std::optional<std::string> text;
};

class Xoauth2Authenticator {
public:
    explicit Xoauth2Authenticator(std::shared_ptr<RefusalSlot> slot) : slot_(std::move(slot)) {}
    // A decoded challenge: a non-empty one is kept (invalid UTF-8 replaced by
    // U+FFFD). The answer is always empty.
    std::string on_challenge(std::string_view decoded);

private:
    std::shared_ptr<RefusalSlot> slot_;
};

// Takes the recorded challenge out of the slot: "XOAUTH2 refused by the
// server: {challenge}" (IMAP kind, UI language), or none.
std::optional<AppError> xoauth2_refusal_error(RefusalSlot& slot);

}  // namespace velta::imap
