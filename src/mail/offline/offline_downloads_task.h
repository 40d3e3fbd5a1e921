#pragma once
// The offline download of a whole IMAP mailbox: per folder worth keeping,
// the cache's message list brought in line with the server (rows with
// previews, newest first, in chunks of 200), then every missing body in
// batches of at most 50 messages and 15 MiB, each fetched while the one
// before it is stored. Progress goes to the front end as "mail:download"; a
// failed chunk or batch is skipped, a cancel takes effect at the next chunk
// or batch (a batch already on its way is stored).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/engine/engine_handle.h"
#include "mail/session/login_secret.h"
#include "records/account.h"
#include "records/folder.h"
#include "storage/db.h"

namespace velta::mail {

struct MailContext;

inline constexpr std::size_t kPreviewChunk = 200;
inline constexpr std::size_t kSizeChunk = 1000;
inline constexpr std::size_t kBodyBatchCount = 50;
inline constexpr std::uint64_t kBodyBatchBytes = 15ull * 1024 * 1024;

struct DownloadOutcome {
    std::uint64_t skipped_batches = 0;
    bool completed = false;
};

using DownloadEmit = std::function<void(const std::string& phase, const std::string& folder, std::uint64_t index,
                                        std::uint64_t count, std::uint64_t done, std::uint64_t total)>;

bool skip_offline_folder(const Folder& folder);

// Keeps the order; a message without a size counts 0 bytes and one larger
// than `max_bytes` travels alone.
std::vector<std::vector<std::uint32_t>> plan_body_batches(const std::vector<std::uint32_t>& uids,
                                                          const std::map<std::uint32_t, std::uint32_t>& sizes,
                                                          std::size_t max_count, std::uint64_t max_bytes);

Task<Result<DownloadOutcome>> download_mailbox(const MailContext& env, std::shared_ptr<storage::Db> db,
                                               const Account& account, const LoginSecret& secret,
                                               std::shared_ptr<std::atomic<bool>> cancel, DownloadEmit emit);

// The command body: starts the account's download unless one runs.
void start_mailbox_download(const EngineHandle& app, const std::string& account_id);

}  // namespace velta::mail
