#pragma once
// Fills the previews of new unread mail for the desktop notice. The fetch
// is handed in, so the watcher decides which connection it runs on.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "records/message.h"

namespace velta::mail {

// One UID FETCH of previews for the given UIDs, in that order.
using NoticeSnippetFetch = std::function<Task<Result<std::vector<EmailSummary>>>(std::vector<std::uint32_t>)>;

// Writes each fetched preview into the `snippet` of the unread ordinary
// summary with the same UID that has none yet; nothing else is copied.
// A batch whose answers cannot be read is retried one UID at a time, so a
// single broken message is announced by its subject alone. Never fails.
Task<void> fetch_notice_snippets(std::vector<EmailSummary>& summaries, NoticeSnippetFetch fetch);

}  // namespace velta::mail
