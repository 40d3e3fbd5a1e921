#pragma once
// A shell plugin: answers the page's "plugin:<name>|<command>" calls that passed the gate.

#include <string_view>

#include "platform/permissions/grants.h"
#include "platform/shell/invocation.h"
#include "platform/shell/json_value.h"

namespace velta::platform {

struct PluginCall {
    std::string_view command;
    Invocation& call;
    const JsonValue& args;      // the parsed argument object; undefined for a raw body
    const Scope* global_scope;  // the plugin's global scope, or nullptr
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs on the main thread. False when the plugin has no such command (the
    // call is then answered with the not-found text); true when it took the resolver.
    virtual bool handle(PluginCall& call) = 0;
};

}  // namespace velta::platform
