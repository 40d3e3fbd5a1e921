#include "platform/shell/context_menu.h"

namespace velta::platform {

namespace {

std::string action_name(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect-element";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "open-link";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "open-link-in-new-window";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copy-link";
        default: return "action-" + std::to_string(static_cast<int>(action));
    }
}

}  // namespace

bool is_editing_menu_action(WebKitContextMenuAction action, bool devtools) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return true;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return devtools;
        default:
            return false;
    }
}

void keep_editing_entries(WebKitContextMenu* menu, bool devtools) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_entry = false;  // a separator is kept only right after a kept entry
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (after_entry && !pending_separator) pending_separator = item;
            else webkit_context_menu_remove(menu, item);
            after_entry = false;
            continue;
        }
        if (is_editing_menu_action(webkit_context_menu_item_get_stock_action(item), devtools)) {
            after_entry = true;
            pending_separator = nullptr;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    // A separator with no kept entry after it.
    if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
    g_list_free(items);
}

std::string menu_entry_names(WebKitContextMenu* menu) {
    std::string out;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        if (webkit_context_menu_item_is_separator(item)) continue;
        if (!out.empty()) out += ", ";
        out += action_name(webkit_context_menu_item_get_stock_action(item));
    }
    return out;
}

}  // namespace velta::platform
