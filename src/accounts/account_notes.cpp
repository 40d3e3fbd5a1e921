/*
 * Keeps a set of account ids as lines of text in one setting. Both writers go through change_ids,
 * which parses the value, lets a callback edit the list and hands the new text to the settings
 * update; both readers parse the same value and write nothing.
 */
#include "accounts/account_notes.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "accounts/account_id_check.h"
#include "storage/db/settings.h"

namespace velta::accounts {

namespace {

// Saves of other accounts change it too, so every change is a
// read-change-write in one transaction.
constexpr std::string_view kKey = "secrets_avant_compte";

// An unset setting gives no ids, and empty lines are skipped: "a\n\nb\n" gives "a" and "b".
std::vector<std::string> ids_of(const std::optional<std::string>& value) {
    std::vector<std::string> ids;
    if (!value) return ids;
    std::size_t at = 0;
    while (at < value->size()) {
        std::size_t end = value->find('\n', at);
        // The last id has no line break after it, so it runs to the end of the text; `at` then
        // lands past the size and the loop ends.
        if (end == std::string::npos) end = value->size();
        if (end > at) ids.emplace_back(value->substr(at, end - at));
        at = end + 1;
    }
    return ids;
}

std::string text_of(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) {
        if (!text.empty()) text += '\n';
        text += id;
    }
    return text;
}

Result<> change_ids(storage::Db& db, const std::function<void(std::vector<std::string>&)>& change) {
    return storage::db_update_settings(
        db, {kKey}, [&](const std::vector<std::optional<std::string>>& values) -> Result<storage::SettingPairs> {
            auto ids = ids_of(values[0]);
            change(ids);
            return storage::SettingPairs{{std::string(kKey), text_of(ids)}};
        });
}

}  // namespace

Result<> note_account_secrets(storage::Db& db, std::string_view account_id) {
    // An id that is not an account's has no entries to leave.
    if (!check_account_id(account_id).ok()) return ok();
    return change_ids(db, [&](std::vector<std::string>& ids) {
        // Noted twice, an id still has one line.
        if (std::find(ids.begin(), ids.end(), account_id) == ids.end()) ids.emplace_back(account_id);
    });
}

// Unlike noting, this does not check the id, so the sweep can drop a noted id the check refuses.
// An id that is not noted is no error.
Result<> forget_account_secrets_note(storage::Db& db, std::string_view account_id) {
    return change_ids(db, [&](std::vector<std::string>& ids) { std::erase(ids, std::string(account_id)); });
}

Result<std::vector<std::string>> noted_account_secrets(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto value, storage::db_get_setting(db, kKey));
    return ids_of(value);
}

Result<bool> account_secrets_noted(storage::Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto ids, noted_account_secrets(db));
    return std::find(ids.begin(), ids.end(), account_id) != ids.end();
}

}  // namespace velta::accounts
