#pragma once
// One command of a mailbox scan, telling apart a command that failed (not
// sent, refused, or cut by the step limit) from an answer that could not be
// read: the scans keep their marker for the first and go on for the second.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "mail/receipts/scan_env.h"
#include "storage/db.h"

namespace velta::mail {

struct ScanAnswer {
    std::optional<AppError> command_error;  // not sent or refused: the scan ends
    std::optional<AppError> read_error;     // the answer was unreadable: no items
    std::vector<imap::Response> items;
};

// Sending the command and each wait for more of its answer get
// kScanStepLimit on `clock`; a server silent past it is a command error and
// the session is left unusable (its answer may still come).
Task<ScanAnswer> scan_command(imap::ImapSession& s, Clock& clock, imap::Command cmd, imap::KindSet wanted);
// The same with each item handed to `on_item` as it arrives, none kept: a
// pass over a whole INBOX holds one response at a time. A read_error comes
// once the answer has ended; what `on_item` saw is then to be dropped.
Task<ScanAnswer> scan_command_each(imap::ImapSession& s, Clock& clock, imap::Command cmd, imap::KindSet wanted,
                                   std::function<void(imap::Response&)> on_item);

// "UID FETCH <set> <items>" with `set` already written as UIDs and ranges.
imap::Command scan_fetch_command(std::string_view set, std::string_view items);

// An unsigned 32-bit decimal setting ("+" allowed); 1 when absent or not a number.
std::uint32_t read_scan_marker(storage::Db& db, const std::string& key);
// The same read, and the marker's write as `highest` + 1, on the blocking
// pool; a failed write is dropped (the next scan starts from the old one).
Task<std::uint32_t> read_scan_marker_async(const InboxScanEnv& env, std::string key);
Task<void> write_scan_marker_async(const InboxScanEnv& env, std::string key, std::uint32_t highest);
// The whole body of a FETCH item: BODY[] (whole or partial) or RFC822.
const std::string* fetched_body(const imap::FetchData& item);

}  // namespace velta::mail
