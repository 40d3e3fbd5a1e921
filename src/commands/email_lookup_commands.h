#pragma once
// Answers from the local tables alone: the mail search and the read-receipt
// picture of an account's sent mail.

#include <string>
#include <vector>

#include "commands/mail_env.h"
#include "records/reports.h"
#include "records/rules.h"
#include "records/search.h"

namespace velta::commands {

Task<Result<std::vector<SearchHit>>> search_emails_body(MailEnv env, SearchRequest req);
Task<Result<std::vector<ReceiptStatus>>> read_receipts_body(MailEnv env, std::string account_id);

Task<void> search_emails(app::AppHandle& app, platform::Invocation& call);
Task<void> read_receipts(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
