#pragma once
// The newest reaction of each sender on each message; an empty reaction
// withdraws that sender's earlier ones.

#include <vector>

#include "conversations/reaction_entry.h"

namespace velta::mail {

// Oldest first.
std::vector<ReactionEntry> reduce_reactions(std::vector<ReactionEntry> entries);

}  // namespace velta::mail
