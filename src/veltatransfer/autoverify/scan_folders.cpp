#include "veltatransfer/autoverify/scan_folders.h"

#include "core/ascii_case.h"
#include "mail/imap/folder_roles.h"

namespace velta::autoverify {

ScanFolders scan_folders_from_list(const std::vector<imap::ListEntry>& entries) {
    ScanFolders out;
    for (const auto& e : entries) {
        if (ascii_iequals(e.name, "inbox")) continue;
        if (e.has_attribute("\\Noselect") || e.has_attribute("\\NonExistent")) continue;
        const FolderRole role = imap::folder_role_from_name(e.name);
        if (e.has_attribute("\\Junk") || e.has_attribute("\\All") || role == FolderRole::Spam) {
            out.primary.push_back(e.name);
            continue;
        }
        if (e.has_attribute("\\Sent") || e.has_attribute("\\Drafts") || e.has_attribute("\\Trash") ||
            role == FolderRole::Sent || role == FolderRole::Drafts || role == FolderRole::Trash)
            continue;
        out.secondary.push_back(e.name);
    }
    return out;
}

}  // namespace velta::autoverify
