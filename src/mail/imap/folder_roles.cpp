#include "mail/imap/folder_roles.h"

#include <algorithm>
#include <array>

namespace velta::imap {

FolderRole folder_role_from_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "inbox") return FolderRole::Inbox;
    struct Rule {
        std::array<std::string_view, 3> words;
        FolderRole role;
    };
    static constexpr Rule rules[] = {
        {{"sent", "envoy", ""}, FolderRole::Sent},
        {{"draft", "brouillon", ""}, FolderRole::Drafts},
        {{"trash", "corbeille", "deleted"}, FolderRole::Trash},
        {{"spam", "junk", "pourriel"}, FolderRole::Spam},
        {{"archive", "", ""}, FolderRole::Archive},
    };
    for (const auto& r : rules)
        for (auto w : r.words)
            if (!w.empty() && lower.find(w) != std::string::npos) return r.role;
    return FolderRole::Other;
}

std::string folder_display_name(std::string_view name, FolderRole role) {
    switch (role) {
        case FolderRole::Inbox: return "Boîte de réception";
        case FolderRole::Sent: return "Envoyés";
        case FolderRole::Drafts: return "Brouillons";
        case FolderRole::Trash: return "Corbeille";
        case FolderRole::Spam: return "Spam";
        case FolderRole::Archive: return "Archives";
        case FolderRole::Other: break;
    }
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) return std::string(name.substr(slash + 1));
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) return std::string(name.substr(dot + 1));
    return std::string(name);
}

int folder_role_rank(FolderRole role) {
    switch (role) {
        case FolderRole::Inbox: return 0;
        case FolderRole::Sent: return 1;
        case FolderRole::Drafts: return 2;
        case FolderRole::Archive: return 3;
        case FolderRole::Spam: return 4;
        case FolderRole::Trash: return 5;
        case FolderRole::Other: return 6;
    }
    return 6;
}

std::vector<Folder> sort_folders(std::vector<ListedFolder> folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const ListedFolder& a, const ListedFolder& b) {
        int ra = folder_role_rank(a.folder.role), rb = folder_role_rank(b.folder.role);
        if (ra != rb) return ra < rb;
        return a.archive_mark && !b.archive_mark;
    });
    std::vector<Folder> out;
    out.reserve(folders.size());
    for (auto& f : folders) out.push_back(std::move(f.folder));
    return out;
}

}  // namespace velta::imap
