#pragma once
// Every read of the mail cache: a downloaded message as the reader shows it,
// pages of a folder with categories and labels, and the small queries of
// synchronisation and views.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/result.h"
#include "records/folder.h"
#include "records/message.h"
#include "categories/category_rules.h"
#include "storage/db.h"

namespace velta::storage {

struct FolderCount {
    std::string folder;
    std::uint32_t unread = 0;  // unseen mails without an automatic kind
    std::uint32_t total = 0;

    bool operator==(const FolderCount&) const = default;
};

struct RulePreview {
    std::uint64_t count = 0;
    std::vector<std::pair<std::string, std::string>> samples;  // (sender, subject), newest first, at most 5
};

// None unless the message is cached with its body.
Result<std::optional<EmailDetail>> db_get_cached_email(Db& db, std::string_view account_id, std::string_view folder,
                                                       std::uint32_t uid);
// Newest first; undated mails last, by UID descending.
Result<std::vector<EmailSummary>> db_list_cached_emails(Db& db, std::string_view account_id, std::string_view folder,
                                                        std::uint32_t limit, std::uint32_t offset);
Result<std::vector<std::uint32_t>> db_find_vanished_uids(Db& db, std::string_view account_id, std::string_view folder,
                                                         const std::vector<std::uint32_t>& on_server, bool whole_folder);
Result<std::optional<std::pair<bool, bool>>> db_get_flags(Db& db, std::string_view account_id, std::string_view folder,
                                                          std::uint32_t uid);
Result<std::vector<FolderCount>> db_folder_counts(Db& db, std::string_view account_id);
Result<std::set<std::uint32_t>> db_cached_uids(Db& db, std::string_view account_id, std::string_view folder);
// Whether any folder of the account has a cached mail.
Result<bool> db_account_has_cached_mail(Db& db, std::string_view account_id);
// Bodies cached, less those whose calendar invitation is not recorded yet.
Result<std::set<std::uint32_t>> db_list_body_cached_uids(Db& db, std::string_view account_id, std::string_view folder);
Result<std::map<std::uint32_t, std::optional<std::string>>> db_get_email_kinds(Db& db, std::string_view account_id,
                                                                               std::string_view folder,
                                                                               const std::vector<std::uint32_t>& uids);
// None when nothing is stored or the stored list cannot be read.
Result<std::optional<std::vector<Folder>>> db_get_cached_folders(Db& db, std::string_view account_id);
Result<RulePreview> db_recent_senders(Db& db, const search::Rule& rule);

}  // namespace velta::storage
