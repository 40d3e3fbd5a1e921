#pragma once
// The MIME message of a reply draft, as the server's drafts folder keeps it:
// the reply as it would be sent (plain text, no attachments), carrying the
// draft's own Message-ID so the next save can find and replace it.

#include <chrono>
#include <string>

#include "core/result.h"
#include "records/account.h"
#include "records/outgoing.h"

namespace velta::mail {

Result<std::string> build_reply_draft(const Account& account, const ReplyDraft& draft,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace velta::mail
