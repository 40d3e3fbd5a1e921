#pragma once
// The folder pane: the folder list from the server with honest unread
// counts, and the views that answer from the cache alone (offline).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/mail_env.h"
#include "records/folder.h"
#include "records/message.h"

namespace velta::commands {

inline constexpr std::uint32_t kCachedPageSize = 50;

// IMAP: listed on the server, stored as listed, answered without the hidden
// unseen mail. POP3: the local folders from the cache, no network.
Task<Result<std::vector<Folder>>> fetch_folders_body(MailEnv env, std::string account_id);
// The stored list with corrected counts; none when an IMAP account never
// had one stored.
Task<Result<std::optional<std::vector<Folder>>>> cached_folders_body(MailEnv env, std::string account_id);
// One page of 50 of the folder's cached mail, newest received first (uid
// descending on equal times), for every kind of account.
Task<Result<std::vector<EmailSummary>>> cached_emails_body(MailEnv env, std::string account_id, std::string folder,
                                                           std::optional<std::uint32_t> page);

Task<void> fetch_folders(app::AppHandle& app, platform::Invocation& call);
Task<void> cached_folders(app::AppHandle& app, platform::Invocation& call);
Task<void> cached_emails(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
