#pragma once
// The keyring entries of an account, under the application's service: its
// password in one of two entries (slot 0 is the account id itself, the only
// one earlier versions wrote; slot 1 is "password:" + id), the row's
// `password_slot` naming the one in use, and its OAuth tokens under
// "oauth:" + id. Only this folder writes them.
//
// The names are made here only, and only for an id that is an account's
// (account_id_check.h): a row or a request naming the program's own keys, a
// CardDAV source's entry or another account's ("", "a:b") has no entries,
// so nothing reads, writes or removes one for it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace velta::accounts {

class AccountEntries {
public:
    const std::string& password(int slot) const { return slot == 0 ? slot0_ : slot1_; }
    const std::string& tokens() const { return tokens_; }
    // Every entry the account may have: both password slots and the tokens.
    std::vector<std::string> all() const { return {slot0_, slot1_, tokens_}; }

private:
    friend Result<AccountEntries> account_entries(std::string_view account_id);
    AccountEntries(std::string slot0, std::string slot1, std::string tokens)
        : slot0_(std::move(slot0)), slot1_(std::move(slot1)), tokens_(std::move(tokens)) {}
    std::string slot0_, slot1_, tokens_;
};

// The id check's refusal (the invalid kind) for an id that is not an account's.
Result<AccountEntries> account_entries(std::string_view account_id);

}  // namespace velta::accounts
