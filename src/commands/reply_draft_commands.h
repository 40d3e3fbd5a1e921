#pragma once
// The reply the user is writing: kept on the device, mirrored into the
// account's drafts folder, discarded, and the check of what a draft written
// by another client would lose here. The local copy is stored first and no
// server step undoes it; server work runs under one 20-second limit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/mail_env.h"
#include "records/outgoing.h"

namespace velta::commands {

inline constexpr std::chrono::seconds kDraftServerLimit{20};

Task<Result<DraftSaveOutcome>> save_reply_draft_body(MailEnv env, std::string account_id, ReplyDraft draft);
// `message_id`: the server copy to remove when no local draft is stored.
Task<Result<Unit>> discard_reply_draft_body(MailEnv env, std::string account_id, std::string key,
                                            std::optional<std::string> message_id);
Task<Result<std::vector<DraftLoss>>> foreign_draft_losses_body(MailEnv env, std::string account_id,
                                                               std::string folder, std::uint32_t uid);
Task<Result<std::vector<ReplyDraft>>> reply_drafts_body(MailEnv env, std::string account_id);

Task<void> save_reply_draft(app::AppHandle& app, platform::Invocation& call);
Task<void> discard_reply_draft(app::AppHandle& app, platform::Invocation& call);
Task<void> foreign_draft_losses(app::AppHandle& app, platform::Invocation& call);
Task<void> reply_drafts(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
