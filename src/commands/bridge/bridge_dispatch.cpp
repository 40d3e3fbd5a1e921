/*
 * Routes a bridge call to its handler and turns an exception into a "failed" reply.
 */
#include "commands/bridge/bridge_dispatch.h"

#include <exception>
#include <string>

#include "bridge/bridge_methods.h"
#include "commands/bridge/bridge_method_table.h"

namespace velta::commands {

Task<bridge::BridgeResult<json::Value>> bridge_dispatch(app::AppHandle& app, std::string_view method,
                                                        const json::Value& params, bool read_only,
                                                        std::shared_ptr<bridge::BridgeMessageCache> cache) {
    // Before the lookup and before any parameter: a read-only session learns
    // nothing more about a write call than its refusal.
    if (read_only && bridge::bridge_is_write_method(method)) co_return bridge::bridge_error(bridge::kReadOnly);
    // The index comes from one list and is used on another table, so both must keep the same
    // order.
    const auto index = bridge::bridge_method_index(method);
    if (!index) co_return bridge::bridge_error(bridge::kUnknownMethod);
    BridgeCall call{app, params, read_only, std::move(cache)};
    std::string fault;
    try {
        auto body = bridge_method_table()[*index].handler(call);
        // Awaited inside the try because a coroutine's exception surfaces at the await; handing
        // the task back unawaited would carry it past these handlers.
        co_return co_await std::move(body);
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "erreur inconnue";
    }
    co_return bridge::bridge_failed_text(std::move(fault));
}

}  // namespace velta::commands
