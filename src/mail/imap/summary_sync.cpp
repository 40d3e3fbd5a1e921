#include "mail/imap/summary_sync.h"

#include <optional>

#include "mail/imap/pipelined_fetch.h"
#include "mail/imap/summary_fetch.h"

namespace velta::imap {

Task<Result<std::size_t>> imap_sync_summaries(ImapSession& s, const std::string& folder,
                                              const std::vector<std::uint32_t>& uids, bool with_preview, Clock& clock,
                                              std::function<void(std::vector<EmailSummary>&&)> on_chunk) {
    std::size_t handed = 0;
    if (uids.empty()) co_return handed;
    PipelinedFetch fetch;
    fetch.uids = &uids;
    fetch.chunk = kNewSummaryChunk;
    fetch.items = with_preview ? kWithPreviewItems : kNoPreviewItems;
    fetch.clock = &clock;
    std::vector<EmailSummary> rows;
    rows.reserve(kNewSummaryChunk);
    std::optional<AppError> failed;
    auto on_item = [&](std::size_t, Response& r) {
        rows.push_back(summary_with_preview(folder, r.fetch));
    };
    auto on_end = [&](const FetchChunkEnd& end) {
        if (end.error) {
            failed = end.error;
            return false;
        }
        handed += rows.size();
        on_chunk(std::move(rows));
        rows.clear();
        rows.reserve(kNewSummaryChunk);
        return true;
    };
    auto fetching = imap_pipelined_uid_fetch(s, fetch, on_item, on_end);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::move(fetched).error();
    if (failed) co_return std::move(*failed);
    co_return handed;
}

}  // namespace velta::imap
