#pragma once
// The named signatures of each account: list, the default, save, delete and
// the default mark. Every change that succeeds wakes the settings sync,
// which carries signatures to the user's other devices; reads and failed
// changes do not.

#include <optional>
#include <string>
#include <vector>

#include "commands/mail_env.h"
#include "records/outgoing.h"

namespace velta::commands {

Task<Result<std::vector<Signature>>> list_signatures_body(MailEnv env, std::string account_id);
Task<Result<std::optional<Signature>>> default_signature_body(MailEnv env, std::string account_id);
// An empty id and a createdAt of 0 are filled in; answers the row as stored.
Task<Result<Signature>> save_signature_body(MailEnv env, Signature signature);
Task<Result<Unit>> delete_signature_body(MailEnv env, std::string id);
Task<Result<Unit>> set_default_signature_body(MailEnv env, std::string account_id, std::string id);

Task<void> list_signatures(app::AppHandle& app, platform::Invocation& call);
Task<void> get_default_signature(app::AppHandle& app, platform::Invocation& call);
Task<void> save_signature(app::AppHandle& app, platform::Invocation& call);
Task<void> delete_signature(app::AppHandle& app, platform::Invocation& call);
Task<void> set_default_signature(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
