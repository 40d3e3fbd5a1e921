// What the window offers before and around the page: the context menu's
// entries and the colour shown before the first paint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/shell/context_menu.h"
#include "platform/shell/page_background.h"

using namespace velta::platform;

namespace {

constexpr auto kSep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;  // stands for a separator in the tables

// Builds a real WebKit menu from the table row, filters it and reads it back in the same form, so
// that one vector comparison covers the entries, their order and the separators.
std::vector<WebKitContextMenuAction> filtered(const std::vector<WebKitContextMenuAction>& offered, bool devtools) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto a : offered)
        webkit_context_menu_append(menu, a == kSep ? webkit_context_menu_item_new_separator()
                                                   : webkit_context_menu_item_new_from_stock_action(a));
    // Changes the menu in place, so the items must be read after this call.
    keep_editing_entries(menu, devtools);
    std::vector<WebKitContextMenuAction> out;
    // The list belongs to the menu: it is not freed here, and it must be read before the menu is
    // released.
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        out.push_back(webkit_context_menu_item_is_separator(item) ? kSep
                                                                   : webkit_context_menu_item_get_stock_action(item));
    }
    g_object_unref(menu);
    return out;
}

}  // namespace

// Each row gives what WebKit offers and what must be left. In the selected link row, eight items
// shrink to Copy alone: both link entries, the copy-link entry and Reload go, and then no
// separator has entries on both sides.
TEST(ContextMenu, OnlyEditingEntriesStay) {
    struct Case {
        const char* where;
        std::vector<WebKitContextMenuAction> offered;
        // Decides the fate of Inspect Element: the last two rows offer the same menu and differ
        // only in this flag.
        bool devtools;
        std::vector<WebKitContextMenuAction> kept;
    };
    const Case cases[] = {
        {"page",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         false,
         {}},
        {"text field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI},
         false,
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        {"misspelled word",
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSep, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
          WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSep, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
         false,
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSep, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
          WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSep, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
        {"selected link: separators around dropped entries go too",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         false,
         {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
        {"page, developer tools off",
         {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         false,
         {}},
        {"page, developer tools on",
         {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         true,
         {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}},
    };
    // The row's description is printed on a mismatch, as the loop goes on through all rows in a
    // single test.
    for (const Case& c : cases) EXPECT_EQ(filtered(c.offered, c.devtools), c.kept) << c.where;
}

// Compares the colours built into the program with the style sheet in the source tree, so a change
// to one without the other fails here.
TEST(PageBackground, IsThePagesCanvasColourInEachTheme) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "ui" / "src" / "styles" / "index.css");
    ASSERT_TRUE(in) << "no style sheet";
    std::stringstream text;
    text << in.rdbuf();
    const std::string css = text.str();
    // Returns the canvas colour from the rule of the given selector, which is itself regular
    // expression text.
    auto canvas_in = [&](const std::string& selector) {
        std::smatch m;
        // Only white space may stand between selector and brace, so ":root" does not match the
        // ":root.dark" rule. The part that excludes "}" keeps the search inside one block. Six hex
        // digits are required: a short form such as #fff is not found.
        std::regex block(selector + R"(\s*\{[^}]*--bg-canvas:\s*(#[0-9a-fA-F]{6}))");
        // "(none)" can equal no colour, so a missing rule shows up as a plain mismatch.
        return std::regex_search(css, m, block) ? m[1].str() : std::string("(none)");
    };
    EXPECT_EQ(canvas_in(R"(:root)"), std::string(page_background(false)));
    // The dot is escaped to match a literal dot, not any character.
    EXPECT_EQ(canvas_in(R"(:root\.dark)"), std::string(page_background(true)));
}
