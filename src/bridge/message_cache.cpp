/*
 * Builds the attachment key with NUL bytes between its parts, so that uid 1 with index 23 differs
 * from uid 12 with index 3.
 */
#include "bridge/message_cache.h"

namespace velta::bridge {

std::string bridge_attachment_key(std::string_view account_id, std::string_view folder, std::uint32_t uid,
                                  std::uint32_t index) {
    std::string key(account_id);
    key.push_back('\0');
    key.append(folder);
    key.push_back('\0');
    key.append(std::to_string(uid));
    key.push_back('\0');
    key.append(std::to_string(index));
    return key;
}

}  // namespace velta::bridge
