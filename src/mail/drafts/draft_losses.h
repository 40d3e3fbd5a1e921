#pragma once
// What the reply editor would drop if it took over a draft written by
// another mail client: it keeps plain text and To recipients only.

#include <string_view>
#include <vector>

#include "records/outgoing.h"

namespace velta::mail {

// In the order html, attachments, cc, bcc; "unreadable" alone when the
// bytes are no message at all.
std::vector<DraftLoss> draft_loss_kinds(std::string_view raw);

}  // namespace velta::mail
