#pragma once
// Storing downloaded POP3 messages in the account's local mailbox: the raw
// bytes with their unique id and the cache rows (one commit for a batch), so
// that they show in the list like cached IMAP mail. A message the parser
// cannot read still gets a row from its raw headers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_token.h"
#include "core/result.h"
#include "mail/detail/security_backend.h"
#include "records/message.h"
#include "mail/pop3_sync/pop3_store.h"
#include "storage/db.h"

namespace velta::pop3 {

// The list row of a message the parser rejects, from its raw headers:
// sender, subject (the no-subject text when none), date, Message-ID.
EmailSummary pop3_raw_only_summary(std::uint32_t uid, std::string_view folder, std::string_view raw, bool seen);

// The list and full rows of a stored message, classified as cached IMAP
// mail is (kind, smart category, security summary); answers its stored kind.
Result<std::optional<std::string>> pop3_write_cache_rows(storage::Db& db, std::string_view account_id,
                                                         std::string_view folder, std::uint32_t uid,
                                                         std::string_view raw, bool seen,
                                                         const mail::DetailEnv& env = {});
// A downloaded receipt or delivery report, stored when it answers a request
// this account made; failures are logged.
void pop3_record_reports(storage::Db& db, std::string_view account_id, const std::optional<std::string>& kind,
                         std::string_view raw);

// The store of one account's POP3 INBOX in the database.
class DbPop3Store final : public Pop3Store {
public:
    // A watcher's store (`stop` its signal) writes nothing once it is stopped.
    DbPop3Store(std::shared_ptr<storage::Db> db, std::string account_id, mail::DetailEnv env = {},
                std::optional<CancelToken> stop = std::nullopt)
        : db_(std::move(db)), account_id_(std::move(account_id)), env_(std::move(env)), stop_(std::move(stop)) {}

    // Also finishes imports cut short after their transaction.
    Result<storage::Pop3UidlMap> known() override;
    Result<ImportedMessage> import(std::string_view uidl, const std::string& raw, std::int64_t now) override;
    Pop3BatchOutcome import_all(const std::vector<Pop3Fetched>& batch, std::int64_t now) override;
    Result<> forget_except(const std::unordered_set<std::string>& keep) override;

private:
    std::shared_ptr<storage::Db> db_;
    std::string account_id_;
    mail::DetailEnv env_;
    std::optional<CancelToken> stop_;

    Result<> running() const;
};

}  // namespace velta::pop3
