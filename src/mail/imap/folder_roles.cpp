/*
 * Turns mailbox names into a role, a French label and a place in the folder pane. The role,
 * guessed here from the name or supplied by the caller, drives both the label and the rank.
 * Sorting compares ranks first and archive marks second. The functions work on their arguments
 * alone and keep no state.
 */
#include "mail/imap/folder_roles.h"

#include <algorithm>
#include <array>

#include "mail/imap/modified_utf7.h"

namespace velta::imap {

FolderRole folder_role_from_name(std::string_view name) {
    // Only ASCII letters are folded; other bytes pass unchanged.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The inbox needs the whole name: "INBOX/Sent" falls through to the rules and becomes Sent.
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
    // The first rule with a word found anywhere in the name wins, so "Deleted drafts" is Drafts,
    // not Trash. Empty words only pad the arrays and must be skipped, because an empty string is
    // found in every name.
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
    std::string_view leaf = name;
    // A slash takes precedence over a dot: "Work/v1.2" shows "v1.2", while "INBOX.Work" shows
    // "Work".
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) leaf = name.substr(slash + 1);
    else if (auto dot = name.rfind('.'); dot != std::string_view::npos) leaf = name.substr(dot + 1);
    // The server's names are modified UTF-7; only the name shown is decoded, the
    // encoded one stays the folder's key and what is sent back. A name that does
    // not decode (a server sending raw UTF-8) is shown as it came.
    return mutf7_to_utf8(leaf).value_or(std::string(leaf));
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
        // Two marked folders compare as equal, which the sort's strict ordering requires.
        return a.archive_mark && !b.archive_mark;
    });
    std::vector<Folder> out;
    out.reserve(folders.size());
    for (auto& f : folders) out.push_back(std::move(f.folder));
    return out;
}

}  // namespace velta::imap
