#pragma once
// The head of one conversation as the list shows it: who wrote in it, in
// order of first appearance, and its newest message. Automatic mail and
// messages that lie only in drafts, trash or spam play no part.

#include <optional>
#include <string>
#include <vector>

#include "records/conversation.h"

namespace velta::mail {

// `messages` oldest first. None when no message qualifies.
std::optional<ThreadSummary> thread_head_senders(const std::vector<ThreadMessage>& messages,
                                                 const std::vector<std::string>& excluded_folders);

}  // namespace velta::mail
