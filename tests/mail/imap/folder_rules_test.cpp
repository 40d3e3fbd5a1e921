/*
 * Checks the rules that work on folder names, LIST entries, UID lists and account settings as
 * plain values, with no server or session. A raw folder name first gives a role, and name and role
 * together give the display name; the role then also decides the place in the sorted list. The
 * other tests cover which LIST entries can be opened or can hold sent mail, how UID sets and
 * Message-ID searches are written, and when the provider itself stores a copy of a sent mail.
 */
#include <gtest/gtest.h>

#include "mail/imap/folder_roles.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/sent_copy.h"
#include "mail/imap/uid_set.h"

namespace velta::imap {
namespace {

// The role is found by looking for words inside the raw name, so "Unsent" counts as Sent, and in
// "Deleted Drafts" the drafts word wins over the deleted one. For other folders the display name
// is the last path segment, with "/" and "." both splitting, so "a/b.c/" ends up empty. An
// unfinished encoded run, as in "Bad &AOk", is shown as it came.
TEST(FolderRules, RolesAndDisplayNames) {
    struct Case {
        const char* name;
        FolderRole role;
        const char* display;
    } cases[] = {
        {"INBOX", FolderRole::Inbox, "Boîte de réception"},
        {"Inbox", FolderRole::Inbox, "Boîte de réception"},
        {"INBOX.Projects", FolderRole::Other, "Projects"},
        {"INBOX.Sent", FolderRole::Sent, "Envoyés"},
        {"Sent Items", FolderRole::Sent, "Envoyés"},
        {"Unsent", FolderRole::Sent, "Envoyés"},
        {"Deleted Drafts", FolderRole::Drafts, "Brouillons"},
        {"Corbeille", FolderRole::Trash, "Corbeille"},
        {"Junk", FolderRole::Spam, "Spam"},
        {"Archives/2020", FolderRole::Archive, "Archives"},
        {"[Gmail]/All Mail", FolderRole::Other, "All Mail"},
        {"Outbox", FolderRole::Other, "Outbox"},
        {"a/b.c/", FolderRole::Other, ""},
        {"Éléments", FolderRole::Other, "Éléments"},
        // Modified UTF-7, the server's own form: decoded for display only.
        {"Soci&AOk-t&AOk- &- Co", FolderRole::Other, "Société & Co"},
        {"Projets/&AMk-t&AOk-", FolderRole::Other, "Été"},
        {"INBOX.Envoy&AOk-s", FolderRole::Sent, "Envoyés"},
        {"Bad &AOk", FolderRole::Other, "Bad &AOk"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_role_from_name(c.name), c.role) << c.name;
        // Gets the expected role and not the computed one, so a wrong role does not also fail the
        // display check.
        EXPECT_EQ(folder_display_name(c.name, c.role), c.display) << c.name;
    }
}

// Folders of equal rank keep the order they came in: Sent2 stays before Sent1. Among archives the
// marked one goes first, so Old passes Archive although it was listed later.
TEST(FolderRules, OrderIsStableByRankWithMarkedArchivesFirst) {
    auto f = [](const char* name, FolderRole role, bool mark = false) {
        return ListedFolder{Folder{name, name, 0, 0, role, true}, mark};
    };
    auto sorted = sort_folders({f("Other1", FolderRole::Other), f("Trash", FolderRole::Trash),
                                f("Archive", FolderRole::Archive), f("Old", FolderRole::Archive, true),
                                f("Other2", FolderRole::Other), f("INBOX", FolderRole::Inbox),
                                f("Sent2", FolderRole::Sent), f("Sent1", FolderRole::Sent)});
    std::vector<std::string> names;
    for (auto& x : sorted) names.push_back(x.name);
    EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Sent2", "Sent1", "Old", "Archive", "Trash", "Other1",
                                               "Other2"}));
}

// The bool tells whether the server marked the folder with \Sent (true) or only its name suggests
// it (false). Candidates keep the order of the list, so a caller that prefers the marked folder
// has to look at the bool.
TEST(FolderRules, SelectableAndSentCandidates) {
    ListEntry noselect{{"\\HasChildren", "\\Noselect"}, '/', "[Gmail]"};
    ListEntry nonexistent{{"\\NonExistent"}, '/', "Gone"};
    ListEntry sent{{"\\Sent"}, '/', "Odd name"};
    ListEntry by_name{{}, '.', "INBOX.Sent Items"};
    EXPECT_FALSE(folder_selectable(noselect));
    EXPECT_FALSE(folder_selectable(nonexistent));
    EXPECT_TRUE(folder_selectable(sent));
    auto c = sent_folder_candidates({noselect, by_name, sent});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (std::pair<std::string, bool>{"INBOX.Sent Items", false}));
    EXPECT_EQ(c[1], (std::pair<std::string, bool>{"Odd name", true}));
}

// UID sets are sorted and lose repeats: 7,3,7,5 becomes 3,5,7. An empty list gives an empty
// string, which is no valid set for a command.
TEST(FolderRules, UidSetsAndSentCopyRules) {
    EXPECT_EQ(imap_uid_set({7, 3, 7, 5}), "3,5,7");
    EXPECT_EQ(imap_uid_set({}), "");

    EXPECT_EQ(message_id_search_query("  <a@b>  "), "HEADER Message-ID \"<a@b>\"");
    // The id is placed between quotes in the search command. After trimming, an id that is empty
    // or holds a quote, a backslash, a space or a character outside ASCII gives no query at all.
    for (const char* none : {"", "   ", "<a\"b@c>", "<a\\b@c>", "<é@c>", "<a b@c>"})
        EXPECT_FALSE(message_id_search_query(none)) << none;

    // A known provider settles it whatever the host is, even an empty one. Otherwise the host is
    // compared without case, outer spaces or a final dot, and must equal a known domain or end in
    // a dot and that domain: "notgmail.com" fails, and so does "gmail.com" at the front of a
    // longer name.
    struct Case {
        std::optional<std::string> provider;
        const char* smtp;
        bool saves;
    } cases[] = {
        {std::string("google"), "mail.example.org", true}, {std::string("microsoft"), "", true},
        {std::nullopt, "smtp.gmail.com", true},            {std::nullopt, " SMTP.OFFICE365.COM. ", true},
        {std::nullopt, "smtp-mail.outlook.com", true},     {std::nullopt, "googlemail.com", true},
        {std::nullopt, "notgmail.com", false},             {std::nullopt, "smtp.example.org", false},
        {std::string("other"), "gmail.com.evil.org", false},
    };
    for (const auto& c : cases) {
        Account a;
        a.provider = c.provider;
        a.smtp_host = c.smtp;
        EXPECT_EQ(provider_saves_sent_copy(a), c.saves) << c.smtp;
    }
}

}  // namespace
}  // namespace velta::imap
