#pragma once
// What one bridge method body gets and how it reaches the store. A method
// body is a handler of the table in bridge_method_table.cpp:
//
//   Task<bridge::BridgeResult<json::Value>> my_method(BridgeCall& call);
//
// It reads its parameters from call.params with the readers of
// bridge/bridge_params.h, in the order its contract lists them, and answers
// a JSON value or a BridgeError (bridge_failed(error) for an operation that
// failed).

#include <memory>

#include "bridge/bridge_error.h"
#include "bridge/message_cache.h"
#include "core/async.h"
#include "json/value.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

struct BridgeCall {
    app::AppHandle& app;
    const json::Value& params;
    bool read_only = false;  // as it stood when the call arrived
    std::shared_ptr<bridge::BridgeMessageCache> cache;
};

using BridgeHandler = Task<bridge::BridgeResult<json::Value>> (*)(BridgeCall& call);

// The database once the start-up gate lets the call through; "failed" with
// the gate's text when start-up failed.
Task<bridge::BridgeResult<std::shared_ptr<storage::Db>>> bridge_database(BridgeCall& call);

// The gate, then "accountId" (bridge_param_account) on the blocking pool.
Task<bridge::BridgeResult<Account>> bridge_account_for_call(BridgeCall& call);

}  // namespace velta::commands
