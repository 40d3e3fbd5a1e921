#pragma once
// One page of a folder view, newest first. IMAP pages are read from the
// server by sequence numbers (falling back to smaller answers when the
// server's cannot be read) and bring the cache in line on the way; the
// bodies the cache lacks are then downloaded in the background. POP3 pages
// are answered from the local store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/mail_env.h"
#include "records/message.h"
#include "storage/db/threads.h"

namespace velta::commands {

inline constexpr std::uint32_t kPageSize = 50;

// Sequence numbers start..end of `page` in a folder of `exists` messages;
// none when the page lies past the folder's end.
struct PageRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const PageRange&) const = default;
};
std::optional<PageRange> page_range(std::uint32_t exists, std::uint32_t page);

struct PageFetch {
    std::vector<EmailSummary> summaries;  // newest first, undated last
    bool reaches_first = true;            // the range starts at message 1 (or the page is empty)
    std::vector<storage::GmailIds> gmail_ids;
    // The folder's UIDVALIDITY when the server announced one.
    std::optional<std::uint64_t> uidvalidity;
    // The UIDs the server lists for the range when some message could not
    // be read; the vanished check then uses them instead of the summaries'.
    std::optional<std::vector<std::uint32_t>> listed_uids;
    // False when a message was skipped and the range's UIDs could not be
    // listed: which cached rows vanished is then unknown.
    bool vanished_known = true;
};

// The server part: connect, SELECT, FETCH the page with the fallbacks,
// Gmail identifiers, LOGOUT.
Task<Result<PageFetch>> fetch_folder_page(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                          const std::string& folder, std::uint32_t page);

// Downloads the full bodies of `uids` into the cache on a connection of its
// own; failures are logged only.
Task<void> prefetch_bodies(MailEnv env, Account account, LoginSecret secret, std::string folder,
                           std::vector<std::uint32_t> uids);

Task<Result<std::vector<EmailSummary>>> fetch_emails_body(MailEnv env, std::string account_id, std::string folder,
                                                          std::uint32_t page);

Task<void> fetch_emails(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
