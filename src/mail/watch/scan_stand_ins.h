#pragma once
// What the watch session hands to the features that react to incoming mail
// and are built elsewhere: the read-receipt and delivery-report scans of
// INBOX, the list bounce check and the list mail commands. Until those
// features land here these find nothing and start nothing; the real scans
// are mail/receipts/receipt_scan.h, mail/delivery/delivery_scan.h and
// mail/delivery/list_bounce.h, with these same signatures.

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "core/async.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "records/message.h"

namespace velta::mail {

// With INBOX selected on `s`; each logs its own failures.
Task<void> scan_read_receipts(const app::AppHandle& app, const Account& account, imap::ImapSession& s);
Task<void> run_delivery_scan(const app::AppHandle& app, const Account& account, imap::ImapSession& s);
// Returns at once; the check runs as a task of its own when it has work.
void spawn_list_bounce_check(const app::AppHandle& app, const Account& account,
                             std::vector<EmailSummary> new_mail);

// The command addresses of the user's mailing lists; empty when unknown.
Task<std::vector<std::string>> fetch_list_command_addresses(const app::AppHandle& app);
// Returns at once; `next_uid` is the next INBOX UID still to look at.
void list_commands_spawn(const app::AppHandle& app, const Account& account, const std::vector<EmailSummary>& summaries,
                         std::uint32_t next_uid);

}  // namespace velta::mail
