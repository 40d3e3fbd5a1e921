#pragma once
// Delivery-status reports arriving in INBOX: found since the last scan,
// parsed, checked against the messages this account sent with a
// delivery-notification request, and stored per recipient. Runs on the
// caller's session with INBOX selected; every fetch peeks. No error leaves
// the scan: failures are log lines. Each server step has its time limit; the
// store is written on the blocking pool.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <optional>

#include "core/async.h"
#include "core/cancel_token.h"
#include "mail/engine/engine_handle.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "mail/receipts/scan_env.h"

namespace velta::mail {

inline constexpr std::size_t kDeliveryHeaderBatch = 500;
inline constexpr std::size_t kDeliverySizeBatch = 500;
inline constexpr std::size_t kDeliveryBodyBatch = 20;
inline constexpr std::uint32_t kDeliveryWholeLimit = 131072;

struct UidSize {
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
};

// The list in its order, cut into chunks of at most `n`, each written "17,18,40".
std::vector<std::string> uid_chunk_lists(const std::vector<std::uint32_t>& uids, std::size_t n);
// (whole, partial): whole when a size entry says at most 131072 bytes.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> split_by_size(
    const std::vector<std::uint32_t>& uids, const std::vector<UidSize>& sizes);

// The scan; true when a delivery_reports row was inserted or changed.
Task<bool> scan_delivery_reports(InboxScanEnv env, const Account& account, imap::ImapSession& session);

// The watcher step: waits for the database, scans, and emits
// "mail:receipts_changed" when something changed.
Task<void> run_delivery_scan(const EngineHandle& app, const Account& account, imap::ImapSession& session,
                             std::optional<CancelToken> stop = std::nullopt);

}  // namespace velta::mail
