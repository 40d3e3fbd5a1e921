#pragma once
// The two folders of a POP3 account's local store.

#include <string_view>

namespace velta::mail {

inline constexpr std::string_view kLocalInbox = "INBOX";
inline constexpr std::string_view kLocalSent = "Envoyés";

// Either local folder in any letter case ("inbox", "ENVOYÉS").
bool is_local_folder_name(std::string_view name);

}  // namespace velta::mail
