#pragma once
// The extras of a conversation: reactions and answers to invitations that
// travel as mail. Loading one message whole, reading the bodies of the
// extra mails that the header scan only marked, sending a reaction or a
// calendar reply and recording it, and the state of one invitation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/mail_env.h"
#include "conversations/reaction_entry.h"
#include "records/calendar.h"
#include "records/message.h"
#include "records/outgoing.h"

namespace velta::commands {

inline constexpr std::size_t kExtraBodiesPerPass = 30;
// Each server step of the extras pass, and the pass as a whole: the reader
// waits on it before answering from what is stored.
inline constexpr std::chrono::seconds kExtrasStepLimit{20};
inline constexpr std::chrono::seconds kExtrasPassLimit{45};

// The cached detail when complete, else the message fetched (and cached);
// the cached detail when a refresh fails.
Task<Result<EmailDetail>> load_full_message(const MailEnv& env, const Account& account, const std::string& folder,
                                            std::uint32_t uid);
// Reads and records the bodies of up to 30 unexamined mails of `kind`
// ("reaction", "calendar-reply"), newest first; with `message_ids`, only
// those answering one of them. A folder that cannot be read in time is
// left for a later pass.
Task<Result<Unit>> fetch_extra_bodies(const MailEnv& env, const Account& account, std::string kind,
                                      std::optional<std::vector<std::string>> message_ids);
// Submits one mail to its single recipient and files the sent copy.
Task<Result<SentCopyOutcome>> send_extra_mail(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                              const std::string& recipient, const std::string& message_id,
                                              std::string raw);

Task<Result<std::vector<mail::ReactionEntry>>> send_reaction_body(MailEnv env, std::string account_id,
                                                                  std::string folder, std::uint32_t uid,
                                                                  std::string emoji);
Task<Result<std::vector<mail::ReactionEntry>>> message_reactions_body(MailEnv env, std::string account_id,
                                                                      std::vector<std::string> message_ids);
Task<Result<SentCopyOutcome>> calendar_respond_body(MailEnv env, std::string account_id, std::string folder,
                                                    std::uint32_t uid, std::string partstat);
Task<Result<InviteStatus>> calendar_status_body(MailEnv env, std::string account_id, std::string event_uid,
                                                std::optional<std::string> folder, std::optional<std::uint32_t> uid);

}  // namespace velta::commands
