#pragma once
// Telling the front end that the folder it shows changed on the server.

#include <string>

#include "mail/engine/engine_handle.h"

namespace velta::imap {

// "mail:folder_changed" with {"accountId", "folder"}; a failed emission is ignored.
void emit_folder_changed(const mail::EngineHandle& app, const std::string& account_id, const std::string& folder);

}  // namespace velta::imap
