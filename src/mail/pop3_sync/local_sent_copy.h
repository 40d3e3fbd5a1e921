#pragma once
// The copy of a mail sent from a POP3 account, kept in the local store's
// sent folder, read, as the server would keep it for an IMAP account.

#include <string_view>

#include "records/outgoing.h"
#include "storage/db.h"

namespace velta::mail {

// "local" once stored, "failed" (logged) otherwise; never an error.
SentCopyOutcome cache_local_sent_copy(storage::Db& db, std::string_view account_id, std::string_view raw);

}  // namespace velta::mail
