#pragma once
// Routes every call from the page: the gate, then the named plugin or the
// program's command handler, or the shell's own refusal and not-found answers.

#include <memory>
#include <string>
#include <vector>

#include "platform/permissions/grants.h"
#include "platform/shell/invocation.h"
#include "platform/shell/plugin.h"

namespace velta::platform {

class IpcRouter {
public:
    explicit IpcRouter(const GrantTable& grants) : grants_(grants) {}

    void add_plugin(std::shared_ptr<Plugin> plugin);  // registration order
    void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
    Plugin* plugin(std::string_view name) const;

    // On the main thread; every call is answered exactly once, now or later.
    void route(Invocation call);

private:
    void dispatch(Invocation& call);
    const GrantTable& grants_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    CommandHandler handler_;
};

}  // namespace velta::platform
