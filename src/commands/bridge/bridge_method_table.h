#pragma once
// The handler of every bridge method, in the order of
// bridge::bridge_method_names(). The table is filled in one place,
// bridge_method_table.cpp.

#include <span>
#include <string_view>

#include "commands/bridge/bridge_call.h"

namespace velta::commands {

struct BridgeMethodEntry {
    std::string_view name;
    BridgeHandler handler;
};

std::span<const BridgeMethodEntry> bridge_method_table();

}  // namespace velta::commands
