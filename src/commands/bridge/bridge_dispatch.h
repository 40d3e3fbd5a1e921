#pragma once
// The one entry point of every bridge call: the read-only gate, the method
// by its exact name, its body. A body that throws answers "failed" with what
// it threw, so one broken call never takes the session down.

#include <memory>
#include <string_view>

#include "bridge/bridge_error.h"
#include "bridge/message_cache.h"
#include "core/async.h"
#include "json/value.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<bridge::BridgeResult<json::Value>> bridge_dispatch(app::AppHandle& app, std::string_view method,
                                                        const json::Value& params, bool read_only,
                                                        std::shared_ptr<bridge::BridgeMessageCache> cache);

}  // namespace velta::commands
