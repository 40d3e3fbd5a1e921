#pragma once
// The account's archive folder: found among the server's folders (the
// special-use mark, Gmail's All Mail, a name that reads as an archive),
// created when there is none, and remembered in the settings and the
// cached folder list so later calls ask the server nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::search {

inline constexpr std::string_view kArchiveDefaultName = "Archives";
inline constexpr std::int64_t kArchiveCreatePause = 86400;  // seconds after a failed round

struct ListedMailbox {
    std::string name;  // as the server sent it
    std::optional<std::string> delimiter;
    bool special_archive = false;
    bool special_all = false;
    bool selectable = true;
};

struct ArchiveFound {
    std::string name;
    bool record = false;  // give it the archive role in the cached folder list
};
struct ArchiveNoneOnGmail {};
struct ArchiveCreate {
    std::vector<std::string> names;  // in the order to try
};
using ArchivePick = std::variant<ArchiveFound, ArchiveNoneOnGmail, ArchiveCreate>;

ArchivePick pick_archive_folder(const std::vector<ListedMailbox>& listed, bool gmail);

// "CREATE " + quoted name, and " (USE (\Archive))" for special-use creation.
std::string archive_create_command(std::string_view name, bool special_use);

std::string archive_folder_key(std::string_view account_id);
std::string archive_create_failed_key(std::string_view account_id);

// Never fails: unreadable state counts as nothing known.
std::optional<std::string> load_archive_folder_choice(storage::Db& db, std::string_view account_id);
// Failed writes are ignored.
void save_archive_folder_choice(storage::Db& db, std::string_view account_id, const std::string& name, bool record);

// The archive folder's name, or none; never an error. Database steps run
// on `blocking`. Without `force` a failed creation round holds further
// attempts back for a day.
Task<std::optional<std::string>> resolve_archive_folder(std::shared_ptr<storage::Db> db, BlockingExecutor blocking,
                                                        const Account& account, imap::ImapSession& session,
                                                        Clock& clock, bool force);

}  // namespace velta::search
