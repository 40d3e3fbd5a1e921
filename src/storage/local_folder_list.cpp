/*
 * Builds a folder list from cached per-folder counts alone, in a fixed order with the inbox first.
 * Counts of folders other than the two local ones are ignored.
 */
#include "storage/local_folder_list.h"

#include "core/ui_language.h"
#include "records/local_folders.h"
#include "storage/db/mail_cache_reads.h"

namespace velta::storage {

Result<std::vector<Folder>> cached_folder_counts(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto counts, db_folder_counts(db, account_id));
    // Null means that the cache has no count for that name; the pointer stays valid because
    // `counts` is not changed afterwards.
    auto find = [&](std::string_view name) -> const FolderCount* {
        for (const auto& c : counts)
            if (c.folder == name) return &c;
        return nullptr;
    };
    std::vector<Folder> out;
    Folder inbox;
    inbox.name = std::string(mail::kLocalInbox);
    inbox.display_name = std::string(localized("Boîte de réception", "Inbox", "Posteingang"));
    inbox.role = FolderRole::Inbox;
    // Without a count the inbox is still listed, with the default numbers of `Folder`.
    if (const auto* c = find(mail::kLocalInbox)) {
        inbox.unread = c->unread;
        inbox.total = c->total;
    }
    out.push_back(std::move(inbox));
    // A count with `total` 0 is treated like a missing one: inbox 10 and sent 0 give one folder,
    // inbox 0 and sent 1 give two.
    if (const auto* c = find(mail::kLocalSent); c && c->total > 0) {
        Folder sent;
        sent.name = std::string(mail::kLocalSent);
        sent.display_name = std::string(localized("Envoyés", "Sent", "Gesendet"));
        sent.role = FolderRole::Sent;
        sent.unread = c->unread;
        sent.total = c->total;
        out.push_back(std::move(sent));
    }
    return out;
}

}  // namespace velta::storage
