#include "accounts/account_entries.h"

namespace velta::accounts {

std::string password_entry(std::string_view account_id, int slot) {
    return slot == 0 ? std::string(account_id) : "password:" + std::string(account_id);
}

std::string tokens_entry(std::string_view account_id) { return "oauth:" + std::string(account_id); }

std::vector<std::string> account_entries(std::string_view account_id) {
    return {password_entry(account_id, 0), password_entry(account_id, 1), tokens_entry(account_id)};
}

}  // namespace velta::accounts
