#include "mail/imap/folder_changed.h"

#include "commands/events.h"

namespace velta::imap {

void emit_folder_changed(const app::AppHandle& app, const std::string& account_id, const std::string& folder) {
    (void)commands::emit_event(app, commands::event::kFolderChanged, commands::FolderChanged{account_id, folder});
}

}  // namespace velta::imap
