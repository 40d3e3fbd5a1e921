/*
 * Empty versions of the incoming-mail hooks: the scans complete without using the session, the
 * address list comes back empty, and the two spawning calls start no task.
 */
#include "mail/watch/scan_stand_ins.h"

namespace velta::mail {

Task<void> scan_read_receipts(const app::AppHandle&, const Account&, imap::ImapSession&) { co_return; }

Task<void> run_delivery_scan(const app::AppHandle&, const Account&, imap::ImapSession&) { co_return; }

void spawn_list_bounce_check(const app::AppHandle&, const Account&, std::vector<EmailSummary>) {}

Task<std::vector<std::string>> fetch_list_command_addresses(const app::AppHandle&) { co_return std::vector<std::string>{}; }

void list_commands_spawn(const app::AppHandle&, const Account&, const std::vector<EmailSummary>&, std::uint32_t) {}

}  // namespace velta::mail
