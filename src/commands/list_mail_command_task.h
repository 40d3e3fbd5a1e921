#pragma once
// The mailing-list side of the watcher's hand-offs: the user's lists for
// the command addresses, the task that forwards the command mails of one
// batch of new INBOX mail, and the registration of both hooks and of the
// bounce scan with the mail engine.

#include <functional>
#include <vector>

#include "core/async.h"
#include "lists/list_mail_commands.h"
#include "mail/watch/list_command_handoff.h"
#include "records/account.h"
#include "records/message.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// The lists kept ten minutes; on a failed fetch the last ones received.
Task<std::vector<lists::MailingList>> fetch_list_command_lists(const app::AppHandle& app);

// Forwards each command mail of the batch once, then stores the mark.
// A command mail whose DMARC result, as the account's own provider
// recorded it, fails is skipped: its From may be forged. One whose message
// cannot be read is held, with the mark below it, and tried again in the
// next rounds, kListCommandTries times in all.
// `fetch_raw` gives the whole message of an INBOX UID.
using RawMessageFetch = std::function<Task<Result<std::string>>(std::uint32_t uid)>;
Task<void> process_list_command_mails(const app::AppHandle& app, Account account, std::vector<EmailSummary> batch,
                                      mail::ListCommandMark mark, RawMessageFetch fetch_raw);
// The fetch over a connection of the task's own.
RawMessageFetch imap_raw_fetch(const app::AppHandle& app, const Account& account);

// Starts the task unless the account is a Google OAuth one.
void spawn_list_command_mails(const app::AppHandle& app, const Account& account, std::vector<EmailSummary> batch,
                              mail::ListCommandMark mark);

// Hands the watcher the list-command hooks and the bounce scan.
void register_list_handoffs();

}  // namespace velta::commands
