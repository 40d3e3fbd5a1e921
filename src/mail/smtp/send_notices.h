#pragma once
// The notices around a send: the mailbox-changed event and the text for Bcc
// recipients whose own submission failed.

#include <string>
#include <vector>

#include "mail/engine/engine_handle.h"

namespace velta::mail {

struct BccRefusal {
    std::string address;
    std::string reason;  // display text of that submission's error
};

// "partial_bcc: " and the localized sentence; `refusals` is not empty.
std::string partial_bcc_message(const std::vector<BccRefusal>& refusals);

// "mail:inbox_changed" with {"accountId": id}; a failure is ignored.
void emit_inbox_changed(const EngineHandle& app, const std::string& account_id);

}  // namespace velta::mail
