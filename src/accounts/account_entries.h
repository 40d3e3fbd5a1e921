#pragma once
// The keyring entries of an account, under the application's service: its
// password in one of two entries (slot 0 is the account id itself, the only
// one earlier versions wrote; slot 1 is "password:" + id), the row's
// `password_slot` naming the one in use, and its OAuth tokens under
// "oauth:" + id. Only this folder writes them.

#include <string>
#include <string_view>
#include <vector>

namespace velta::accounts {

std::string password_entry(std::string_view account_id, int slot);
std::string tokens_entry(std::string_view account_id);
// Every entry the account may have: both password slots and the tokens.
std::vector<std::string> account_entries(std::string_view account_id);

}  // namespace velta::accounts
