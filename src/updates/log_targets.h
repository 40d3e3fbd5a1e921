#pragma once
// The log targets of the update plugin and of its artefact client.

#include <string_view>

namespace velta::updates {

inline constexpr std::string_view kZavLog = "velta_mails_lib::updates::desktop";
inline constexpr std::string_view kZavClientLog = "zav_client";

}  // namespace velta::updates
