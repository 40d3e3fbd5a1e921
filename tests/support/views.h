#pragma once
// The views the window tests open, each with the controls and texts a person
// must see in it, for the view check of support/view_check.h.

#include "support/view_check.h"

namespace corvane_test::views {

// The side navigation on wide windows, with the buttons drawn on its own colour.
inline std::vector<ViewControl> side_navigation() {
    return {{"the Compose button", "nav .btn-primary"},
            {"the Settings button", "nav button[aria-label=\"Settings\"]"},
            {"the Add an account button", "nav button[aria-label=\"Add an account\"]"},
            {"the account's settings button", "nav button[aria-label=\"Settings for this account\"]"},
            {"the Inbox row", "nav button[title=\"Inbox\"]"}};
}

// The round compose button of narrow windows (the navigation's own has a text).
inline const ViewControl kFloatingCompose = {"the floating compose button", "button.fixed[aria-label=\"Compose\"]"};

// A folder's list: the list header on wide windows, the header with the
// drawer's menu on narrow ones.
inline ViewParts mailbox() {
    ViewParts v;
    v.wide = side_navigation();
    v.wide.insert(v.wide.end(), {{"the search field", "input[data-search-input]"},
                                 {"the list title", "section[aria-label] h2"},
                                 {"the refresh control", "section[aria-label] button[aria-label=\"Check for new mail\"]"},
                                 {"the first list row", "li[data-row-key]"}});
    v.narrow = {{"the menu button", "[data-menu-button]"},
                {"the header title", "header.app-header"},
                {"the search button", "header.app-header button[aria-label=\"Search\"]"},
                {"the first list row", "li[data-row-key]"},
                kFloatingCompose};
    return v;
}

// An open message: on wide windows beside the list, whose header stays.
inline ViewParts reader() {
    const std::vector<ViewControl> message = {
        {"the reader's toolbar", "[data-view=reader] [role=toolbar]"},
        {"the reader's last toolbar button (the star)", "[data-view=reader] [role=toolbar] > div:last-child > button:last-child"},
        {"the subject", "[data-view=reader] h1, [data-view=reader] h2"},
        {"the sender line", "[data-message-block] .font-semibold"}};
    ViewParts v;
    v.wide = side_navigation();
    v.wide.insert(v.wide.end(), message.begin(), message.end());
    v.wide.insert(v.wide.end(), {{"the search field", "input[data-search-input]"},
                                 {"the list title", "section[aria-label] h2"},
                                 {"the reply button", "[data-view=reader] [role=toolbar] button[aria-label=\"Reply\"]"}});
    v.narrow = message;
    v.narrow.push_back({"the back button", "[data-view=reader] [role=toolbar] button[aria-label=\"Back to list\"]"});
    // It would lie over the reader's bottom bar and its last lines.
    v.narrow_hidden = {kFloatingCompose};
    return v;
}

// The composer over the mailbox: floating on wide windows, full-screen on narrow ones.
inline ViewParts composer() {
    const std::vector<ViewControl> fields = {
        {"the To field", "[data-composer] input[aria-label=\"To\"]"},
        {"the Subject field", "[data-composer] input[aria-label=\"Subject\"]"},
        {"the message field", "[data-composer] textarea[aria-label=\"Message\"]"},
        {"the Send button", "[data-composer] .btn-primary"}};
    ViewParts v;
    v.wide = fields;
    v.narrow = fields;
    return v;
}

}  // namespace corvane_test::views
