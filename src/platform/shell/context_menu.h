#pragma once
// The web view's own context menu: only what edits text stays. Navigation
// (Back, Forward, Stop, Reload) would leave or restart the page and drop
// what the user was writing.

#include <webkit2/webkit2.h>

#include <string>

namespace velta::platform {

// Cut, copy, paste, delete, select all and the spelling entries; the
// inspector too when the developer tools are on.
bool is_editing_menu_action(WebKitContextMenuAction action, bool devtools);

// Removes every other entry (submenus included) and the separators left
// at either end or next to each other.
void keep_editing_entries(WebKitContextMenu* menu, bool devtools);

// The top-level entries as short names ("copy, paste, reload"), for the log:
// a menu that misbehaves can then be told from one that never opened.
std::string menu_entry_names(WebKitContextMenu* menu);

}  // namespace velta::platform
