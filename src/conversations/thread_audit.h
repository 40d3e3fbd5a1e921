#pragma once
// The conversation audit: over every cached mail of one account, how the
// stored conversation ids compare with a fresh grouping, which conversations
// hold several starters, which lone messages look like replies, and which
// ordinary mails look like receipts, mail-system messages or forwards.
// Samples name mails only by a pseudonym of their copy key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/audit.h"

namespace velta::mail {

// One cached mail as the audit sees it.
struct AuditRow {
    std::string id;  // cache id
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> thread_refs;
    std::optional<std::string> gm_thrid;
    std::optional<std::string> subject;
    std::optional<std::int64_t> received_at;
    std::optional<std::string> thread_id;
    std::optional<std::string> kind;
    std::optional<std::string> from_addr;
    std::string copy_key;
    bool has_attached_message = false;
    bool body_cached = false;
};

inline constexpr std::size_t kAuditSampleLimit = 10;

// Ten lower-case hex characters from SHA-256 of a fixed tag, the account id,
// 0x00 and the value. The same for the samples and the forward-body ids.
std::string audit_pseudonym(std::string_view account_id, std::string_view value);
bool has_parent_reference(const AuditRow& row);
// Rows in the storage's order (by cache id). Pure; never fails.
AuditReport compute_thread_audit(std::string_view account_id, const std::vector<AuditRow>& rows);

}  // namespace velta::mail
