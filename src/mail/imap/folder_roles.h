#pragma once
// Folder roles and display names from mailbox names, and the pane's order.

#include <string>
#include <string_view>
#include <vector>

#include "records/folder.h"

namespace velta::imap {

FolderRole folder_role_from_name(std::string_view name);
std::string folder_display_name(std::string_view name, FolderRole role);
int folder_role_rank(FolderRole role);

// A listed folder with its archive mark, for the order only.
struct ListedFolder {
    Folder folder;
    bool archive_mark = false;
};
// Stable: role rank, then marked archives first, then the server's order.
std::vector<Folder> sort_folders(std::vector<ListedFolder> folders);

}  // namespace velta::imap
