/*
 * Emits one event carrying the account id and folder name, discarding the result, so callers get
 * no sign of failure.
 */
#include "mail/imap/folder_changed.h"

#include "mail/engine/mail_events.h"

namespace velta::imap {

void emit_folder_changed(const mail::EngineHandle& app, const std::string& account_id, const std::string& folder) {
    (void)mail::emit_event(app, mail::event::kFolderChanged, mail::FolderChanged{account_id, folder});
}

}  // namespace velta::imap
