#pragma once
// Where the verification mail may land, from the account's folder list:
// INBOX first, then the junk and all-mail folders, looked at every round;
// other ordinary folders only in the wider rounds; sent, drafts, trash and
// folders that cannot be opened never.

#include <string>
#include <vector>

#include "mail/imap/response.h"

namespace velta::autoverify {

struct ScanFolders {
    std::vector<std::string> primary{"INBOX"};
    std::vector<std::string> secondary;
};

ScanFolders scan_folders_from_list(const std::vector<imap::ListEntry>& entries);

}  // namespace velta::autoverify
