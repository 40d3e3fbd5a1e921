/*
 * Lets the watch run with no command addresses found and no work started for new mail.
 */
#include "mail/watch/list_command_stand_ins.h"

namespace velta::mail {

Task<std::vector<std::string>> fetch_list_command_addresses(const EngineHandle&) { co_return std::vector<std::string>{}; }

void list_commands_spawn(const EngineHandle&, const Account&, const std::vector<EmailSummary>&, std::uint32_t) {}

}  // namespace velta::mail
