#pragma once
// The 32 method names of the bridge, their kind, and the read-only gate. The
// names are matched exactly, byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velta::bridge {

enum class BridgeMethodKind : std::uint8_t { Read, Write };

struct BridgeMethodName {
    std::string_view name;
    BridgeMethodKind kind;
};

inline constexpr std::size_t kBridgeMethodCount = 32;

// Every method, reads first, in a fixed order that the handler table follows.
std::span<const BridgeMethodName> bridge_method_names();
// The methods a read-only session may not call.
std::span<const std::string_view> bridge_write_methods();
bool bridge_is_write_method(std::string_view name);
// The method's place in bridge_method_names(); none for an unknown name.
std::optional<std::size_t> bridge_method_index(std::string_view name);

}  // namespace velta::bridge
