#include "launch/orphan_secrets.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "oauth/token_store.h"
#include "storage/db/account_secret_notes.h"
#include "storage/db/accounts.h"

namespace velta::app {

namespace {

constexpr std::string_view kPasswordPrefix = "password:";
constexpr std::string_view kOauthPrefix = "oauth:";

// The account an entry's name belongs to, or none for the program's own
// keys ("__…") and the CardDAV sources' passwords ("carddav-…"). Account
// ids hold no ':', so a bare name with one is nobody's.
std::optional<std::string> account_of(std::string_view user) {
    for (std::string_view prefix : {kPasswordPrefix, kOauthPrefix})
        if (user.starts_with(prefix)) {
            std::string_view id = user.substr(prefix.size());
            if (id.empty() || id.find(':') != std::string_view::npos) return std::nullopt;
            return std::string(id);
        }
    if (user.empty() || user.starts_with("__") || user.starts_with("carddav-") ||
        user.find(':') != std::string_view::npos)
        return std::nullopt;
    return std::string(user);
}

}  // namespace

Result<std::size_t> drop_secrets_without_rows(storage::Db& db, CredentialStore& store) {
    VELTA_ASSIGN_OR_RETURN(auto noted_ids, storage::db_noted_account_secrets(db));
    const std::set<std::string> noted(noted_ids.begin(), noted_ids.end());
    VELTA_ASSIGN_OR_RETURN(auto users, store.users(kCredentialService));
    std::map<std::string, std::set<std::string>> by_account;
    for (auto& user : users)
        if (auto id = account_of(user)) by_account[*id].insert(std::move(user));
    // A noted id with no entry left is visited too: its note goes.
    for (const auto& id : noted) by_account.try_emplace(id);
    std::size_t dropped = 0;
    Result<std::size_t> first = dropped;
    for (const auto& [id, found] : by_account) {
        const std::vector<std::string> entries{account_password_user(id, 0), account_password_user(id, 1),
                                               oauth::oauth_entry_user(id)};
        auto held = store.entry_locks().hold(entries);
        auto row = storage::db_get_account(db, id);
        auto slot = storage::db_password_slot(db, id);
        if (!row.ok() || !slot.ok()) {
            if (first.ok()) first = !row.ok() ? row.error() : slot.error();
            continue;
        }
        // Without a row, only an account this store noted is its own: the
        // keyring's other entries may be another profile's.
        if (!*row && !noted.contains(id)) continue;
        std::optional<std::string> named;
        if (*row) named = (*row)->auth_method == AuthMethod::Oauth ? oauth::oauth_entry_user(id)
                                                                     : account_password_user(id, *slot);
        bool all_gone = true;
        for (const auto& user : found) {
            if (user == named) continue;
            auto removed = store.remove(kCredentialService, user);
            if (removed.ok()) {
                ++dropped;
            } else {
                all_gone = false;
                if (first.ok()) first = removed.error();
            }
        }
        // Forgotten while its entries are held: a save of the id waits for them.
        if (all_gone && noted.contains(id))
            if (auto forgotten = storage::db_forget_account_secrets_note(db, id); !forgotten.ok() && first.ok())
                first = forgotten.error();
    }
    if (!first.ok()) return first;
    return dropped;
}

}  // namespace velta::app
