#pragma once
// What the automatic verification needs of the running application, as
// values a test can supply: where its tasks run, the blocking pool of its
// store writes, the clock of its rounds, the database gate, a signed-in IMAP
// session on an account, the code submission to a directory base, and the
// report to the front end.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/result.h"
#include "mail/engine/database_gate.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "records/directory_replies.h"
#include "veltatransfer/directory/directory_failure.h"

namespace velta::autoverify {

struct AutoverifyEnv {
    explicit AutoverifyEnv(BlockingExecutor pool) : blocking(std::move(pool)) {}

    Executor executor;
    BlockingExecutor blocking;
    Clock* clock = nullptr;
    std::shared_ptr<const mail::DatabaseGate> gate;
    // The login secret and the connection of the account's own session,
    // never one the watchers share.
    std::function<Task<Result<std::unique_ptr<imap::ImapSession>>>(Account)> connect;
    std::function<Task<veltatransfer::DirectoryResult<VerifyResult>>(std::string base, std::string email,
                                                                        std::string code)>
        submit;
    // The outcome of a task that did not give up.
    std::function<void(const std::string& email, bool verified, const std::optional<std::string>& error)> report;
};

}  // namespace velta::autoverify
