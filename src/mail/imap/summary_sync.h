#pragma once
// The first sync of a folder's message-list rows: the UIDs' summaries in
// chunks of at most kNewSummaryChunk, each chunk handed over as soon as its
// answer is complete, so memory follows the chunk, not the folder. On the
// caller's session (signed in, folder selected); every chunk's answer has
// its time limit.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "records/message.h"

namespace velta::imap {

// `on_chunk` gets each chunk's rows in reply order, the chunks in list
// order. The first chunk refused (class 6) or unreadable (class 5) ends the
// sync with its error; the chunks handed over before stay handed over.
// Gives the number of rows handed over.
Task<Result<std::size_t>> imap_sync_summaries(ImapSession& s, const std::string& folder,
                                              const std::vector<std::uint32_t>& uids, bool with_preview, Clock& clock,
                                              std::function<void(std::vector<EmailSummary>&&)> on_chunk);

}  // namespace velta::imap
