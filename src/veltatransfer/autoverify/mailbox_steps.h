#pragma once
// The read-only IMAP steps of the verification scan, each within its own
// time limit: a server that falls silent ends the step, not the task.
// Folders are opened with EXAMINE and messages fetched with BODY.PEEK, so
// looking never marks anything read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/session.h"
#include "records/message.h"

namespace velta::autoverify {

inline constexpr std::chrono::seconds kImapStepLimit{60};

// One fetched message: its list row and its raw header block.
struct FetchedHeaders {
    EmailSummary summary;
    std::string header;
};

// The session with its clock, so each step gets its limit.
struct ScanSession {
    imap::ImapSession& session;
    Clock& clock;
};

// An I/O error: the step ran out of time and the connection must go.
AppError step_time_limit_error();

Task<Result<imap::MailboxData>> examine_folder(ScanSession s, std::string folder);
// UIDs whose `header` equals `value` (quotes and backslashes removed).
Task<Result<std::vector<std::uint32_t>>> search_verify_nonce(ScanSession s, std::string header, std::string value);
// SINCE the date, then OR FROM the sender SUBJECT "Corvane".
Task<Result<std::vector<std::uint32_t>>> search_since_sender(ScanSession s, std::string since, std::string sender);
// An empty list sends nothing.
Task<Result<std::vector<FetchedHeaders>>> fetch_header_summaries(ScanSession s, std::string folder,
                                                                 std::vector<std::uint32_t> uids);
// The messages first:last by sequence number.
Task<Result<std::vector<FetchedHeaders>>> fetch_sequence_headers(ScanSession s, std::string folder,
                                                                 std::uint32_t first, std::uint32_t last);
// The first 4096 octets of the body text, as the server sends them.
Task<Result<std::string>> fetch_body_start(ScanSession s, std::uint32_t uid);

// The body text of a body fetch answer.
std::string body_text_of(const std::vector<imap::Response>& items);

// "%d-%b-%Y" of a Unix time's UTC date.
std::string imap_search_date(std::int64_t unix_seconds);
// Quotes and backslashes dropped, for a value sent as a quoted string.
std::string without_quotes(std::string_view value);

}  // namespace velta::autoverify
