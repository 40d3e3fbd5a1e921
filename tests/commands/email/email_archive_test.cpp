// The archive folder: which listed folder is chosen or which names are
// created, on Gmail and elsewhere; what is remembered so a second call
// lists nothing; creation refused in its special-use form and altogether.
#include <gtest/gtest.h>

#include "commands/email_archive_commands.h"
#include "mail/imap/connect.h"
#include "mail_harness.h"
#include "mail/sorting/archive_folder.h"
#include "storage/db/settings.h"

namespace velta::commands {
namespace {

using namespace testing;
using search::ArchiveCreate;
using search::ArchiveFound;
using search::ArchiveNoneOnGmail;
using search::ListedMailbox;

// Checks the choice of an archive folder at three levels: the bare pick from a list of folders,
// the whole command against a scripted IMAP server, and the resolver called directly on an open
// session. The pick cases build their folders with box and compare the result as one line of text
// from describe. The scripted cases queue the server's replies in the order the client is expected
// to ask, run the command, and then compare the answer, the steps left over and what the database
// holds. The clock is set by hand where a failed round matters, because its time ends up in a
// stored marker.
ListedMailbox box(std::string name, std::string flags = "", std::string delimiter = "/") {
    ListedMailbox m;
    m.name = std::move(name);
    // An empty delimiter leaves the field at its default, which stands for a folder listed without
    // a hierarchy separator.
    if (!delimiter.empty()) m.delimiter = delimiter;
    // Flags are single letters found in any order: A marks the archive special use, L all mail, N
    // a folder that cannot be selected. So "AN" is an archive folder that must be skipped, and the
    // empty default is a plain selectable folder.
    m.special_archive = flags.find('A') != std::string::npos;
    m.special_all = flags.find('L') != std::string::npos;
    m.selectable = flags.find('N') == std::string::npos;
    return m;
}

// Turns the pick into text that a table row can hold. The names to create are joined in their
// order, so "create Archives INBOX/Archives" also checks which name comes first.
std::string describe(const search::ArchivePick& p) {
    if (auto* f = std::get_if<ArchiveFound>(&p)) return "found " + f->name + (f->record ? " recorded" : "");
    if (std::holds_alternative<ArchiveNoneOnGmail>(p)) return "none";
    std::string out = "create";
    // The two checks above leave only the create alternative; std::get would throw if the variant
    // held anything else.
    for (const auto& n : std::get<ArchiveCreate>(p).names) out += " " + n;
    return out;
}

// Each row isolates one rule. Special use wins over a plain name, so Stuff with A beats Archive,
// while on Gmail a listed Archive is passed over and only all mail is found. When names must be
// created, their order depends on where the other folders lie: INBOX.Sent and INBOX.Trash put
// INBOX.Archives first, but a single top-level Trash puts Archives first.
TEST(ArchivePick, ChoiceOrder) {
    struct Case {
        const char* name;
        std::vector<ListedMailbox> listed;
        bool gmail;
        std::string expected;
    } cases[] = {
        {"special use first", {box("INBOX"), box("Archive"), box("Stuff", "A")}, false, "found Stuff recorded"},
        {"special use on INBOX does not count", {box("inbox", "A"), box("Old")}, false, "create Archives INBOX/Archives"},
        {"unselectable special use skipped", {box("INBOX"), box("X", "AN"), box("Y", "A")}, false, "found Y recorded"},
        {"gmail all mail, not recorded", {box("INBOX"), box("[Gmail]/All Mail", "L"), box("Archive")}, true,
         "found [Gmail]/All Mail"},
        {"gmail without all mail", {box("INBOX"), box("Archive")}, true, "none"},
        {"gmail empty listing", {}, true, "none"},
        {"shortest archive name", {box("INBOX"), box("MyArchive"), box("Archive"), box("Archivé")}, false,
         "found Archive recorded"},
        {"all under INBOX: nested first", {box("INBOX", "", "."), box("INBOX.Sent", "", "."), box("INBOX.Trash", "", ".")},
         false, "create INBOX.Archives Archives"},
        {"top level folders: plain first", {box("INBOX", "", "."), box("INBOX.Sent", "", "."), box("Trash", "", ".")},
         false, "create Archives INBOX.Archives"},
        {"only INBOX: plain first", {box("INBOX", "", ".")}, false, "create Archives INBOX.Archives"},
        {"no delimiter", {box("INBOX", "", ""), box("Sent", "", "")}, false, "create Archives"},
        {"delimiter of the first folder having one", {box("INBOX", "", ""), box("Sent", "", "|")}, false,
         "create Archives INBOX|Archives"},
        {"empty listing", {}, false, "create Archives"},
        {"prefix ends inside a character", {box("INBOX", "", "."), box("INBOX.\x80x", "", ".")}, false,
         "create Archives INBOX.Archives"},
    };
    // In the last row the byte after "INBOX." is 0x80, a UTF-8 continuation byte. Such a folder
    // does not count as lying under INBOX, so the plain name stays first, although INBOX.Sent in
    // its place would turn the order round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(search::pick_archive_folder(c.listed, c.gmail)), c.expected);
    }
    // In an IMAP quoted string a bare quote would end the name early, so quotes and backslashes
    // must each get a backslash in front.
    EXPECT_EQ(search::archive_create_command("My \"old\" \\ mail", true),
              "CREATE \"My \\\"old\\\" \\\\ mail\" (USE (\\Archive))");
    // Without the flag there is no USE clause; this is the form sent after the special-use form
    // was refused.
    EXPECT_EQ(search::archive_create_command("Archives", false), "CREATE \"Archives\"");
}

// One scripted conversation with its outcome. The answer and the remembered folder can differ: a
// call from the archive folder itself answers nothing, yet the folder is still remembered.
struct ArchiveCase {
    const char* name;
    std::vector<std::string> list;  // untagged LIST lines
    std::string caps;               // of the CAPABILITY answers
    // CREATE and SUBSCRIBE steps in the order they must arrive; empty when a listed folder or the
    // Gmail rule already settles the matter.
    std::vector<Server::Step> create;
    std::string from;
    std::optional<std::string> answer;
    std::optional<std::string> remembered;
};

// Runs each row as one connection from LOGIN to LOGOUT. On Gmail a call from INBOX, in any letter
// case, is answered with the all-mail folder, while one from Work gets nothing. In the row with
// the refused special-use form the same name is tried again in plain form, and the NO to SUBSCRIBE
// does not undo the creation.
TEST(EnsureArchiveFolder, FoundOrCreated) {
    const std::string caps_gmail = "* CAPABILITY IMAP4rev1 X-GM-EXT-1";
    ArchiveCase cases[] = {
        {"special use", {"* LIST (\\HasNoChildren) \"/\" INBOX", "* LIST (\\Archive) \"/\" Archive"}, "IMAP4rev1", {},
         "INBOX", "Archive", "Archive"},
        {"already there", {"* LIST () \"/\" INBOX", "* LIST (\\Archive) \"/\" Archive"}, "IMAP4rev1", {}, "Archive",
         std::nullopt, "Archive"},
        {"gmail from INBOX any case", {"* LIST () \"/\" INBOX", "* LIST (\\All) \"/\" \"[Gmail]/All Mail\""},
         "IMAP4rev1 X-GM-EXT-1", {}, "inbox", "[Gmail]/All Mail", "[Gmail]/All Mail"},
        {"gmail from another folder", {"* LIST () \"/\" INBOX", "* LIST (\\All) \"/\" \"[Gmail]/All Mail\""},
         "IMAP4rev1 X-GM-EXT-1", {}, "Work", std::nullopt, "[Gmail]/All Mail"},
        {"gmail without all mail", {"* LIST () \"/\" INBOX"}, "IMAP4rev1 X-GM-EXT-1", {}, "INBOX", std::nullopt,
         std::nullopt},
        {"special-use form refused, plain form follows",
         {"* LIST () \".\" INBOX", "* LIST () \".\" INBOX.Sent"}, "IMAP4rev1 CREATE-SPECIAL-USE",
         {{"CREATE \"INBOX.Archives\" (USE (\\Archive))", {"$TAG NO [USEATTR] not here"}},
          {"CREATE \"INBOX.Archives\"", {"$TAG OK created"}},
          {"SUBSCRIBE", {"$TAG NO whatever"}}},
         "INBOX", "INBOX.Archives", "INBOX.Archives"},
        {"every creation refused", {"* LIST () \"/\" INBOX", "* LIST () \"/\" Sent"}, "IMAP4rev1",
         {{"CREATE \"Archives\"", {"$TAG NO exists"}}, {"CREATE \"INBOX/Archives\"", {"$TAG NO nested refused"}}},
         "INBOX", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        const std::vector<std::string> caps{"* CAPABILITY " + c.caps, "$TAG OK"};
        std::vector<std::string> list = c.list;
        // The row holds only the untagged lines, so the tagged line that completes the LIST answer
        // is added here.
        list.push_back("$TAG OK listed");
        // The order of the steps is part of the test: capabilities are asked for after LOGIN and
        // again after LIST, then come the creations, and LOGOUT is last.
        s.on("LOGIN", {"$TAG OK in"}).on("CAPABILITY", caps).on("LIST \"\" *", list).on("CAPABILITY", caps);
        for (const auto& step : c.create) s.on(step.expect, step.reply);
        s.on("LOGOUT", {"$TAG OK bye"});
        h.account(s.port());
        h.clock.set_system_now(SystemTime(std::chrono::seconds(1800000000)));
        auto r = h.run(ensure_archive_folder_body(h.env, "acc", c.from));
        // Refused creations are no error of the command: it still succeeds, with an empty answer.
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.answer);
        // A step left over is a command that was not sent, an unexpected one is a command outside
        // the script; it takes both checks to pin down the conversation.
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        EXPECT_EQ(search::load_archive_folder_choice(*h.db, "acc"), c.remembered);
        auto marker = storage::db_get_setting(*h.db, "archiveCreateFailed:acc");
        ASSERT_TRUE(marker.ok());
        // The row is recognised by its name, so renaming it in the table would send it to the
        // other branch and fail the test.
        if (std::string(c.name) == "every creation refused") {
            EXPECT_EQ(*marker, std::optional<std::string>("1800000000"));
        } else {
            // No marker may be left after a success, nor on Gmail without all mail, where no
            // creation was attempted.
            EXPECT_FALSE(*marker);
        }
    }
}

// The script holds two connections, and only the first contains a LIST. The second call still logs
// in and asks for capabilities, but its answer "Old" has to come from the stored choice.
TEST(EnsureArchiveFolder, RememberedChoiceListsNothing) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    s.on("LOGIN", {"$TAG OK"}).on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LIST", {"* LIST (\\Archive) \"/\" Old", "$TAG OK"}).on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    s.on("LOGIN", {"$TAG OK"}).on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"}).on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    EXPECT_EQ(*h.run(ensure_archive_folder_body(h.env, "acc", "INBOX")), std::optional<std::string>("Old"));
    // The first call also fills the folder cache. The entry shows "Archives" as its display name
    // although the server calls the folder "Old".
    auto folders = storage::db_get_cached_folders(*h.db, "acc");
    ASSERT_TRUE(folders.ok() && *folders);
    ASSERT_EQ((*folders)->size(), 1u);
    EXPECT_EQ((*folders)->front().role, FolderRole::Archive);
    EXPECT_EQ((*folders)->front().display_name, "Archives");
    EXPECT_EQ(*h.run(ensure_archive_folder_body(h.env, "acc", "INBOX")), std::optional<std::string>("Old"));
    EXPECT_EQ(s.connections(), 2u);
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
}

// The stored marker is 10000 seconds older than the clock (1800000000 - 1799990000). At that age
// an unforced call returns no folder and sends no CREATE, while a forced one creates Archives and
// subscribes to it.
TEST(EnsureArchiveFolder, FailedRoundHoldsOnlyUnforcedCallsBack) {
    MailHarness h;
    h.account(1);
    h.clock.set_system_now(SystemTime(std::chrono::seconds(1800000000)));
    ASSERT_TRUE(storage::db_set_setting(*h.db, "archiveCreateFailed:acc", "1799990000").ok());
    // Both rounds share one database, so the unforced one runs first, before a folder has been
    // created. Each round stores the account again with the port of its own server.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        Server s(h.loop.executor(), Server::Mode::Tls);
        const std::vector<std::string> caps{"* CAPABILITY IMAP4rev1", "$TAG OK"};
        s.on("LOGIN", {"$TAG OK"}).on("LIST", {"* LIST () \"/\" INBOX", "$TAG OK"}).on("CAPABILITY", caps);
        if (force) s.on("CREATE \"Archives\"", {"$TAG OK"}).on("SUBSCRIBE \"Archives\"", {"$TAG OK"});
        Account a = h.account(s.port());
        auto session = h.run(imap::imap_connect(h.env.tls, a, LoginSecret::password("secret")));
        ASSERT_TRUE(session.ok());
        auto got = h.run(search::resolve_archive_folder(h.db, h.env.blocking, a, **session, h.clock, force));
        EXPECT_EQ(got, force ? std::optional<std::string>("Archives") : std::nullopt);
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    }
}

// A POP3 account is answered with no folder and no error, and no connection is opened.
TEST(EnsureArchiveFolder, Pop3HasNone) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    h.account(s.port(), IncomingProtocol::Pop3);
    auto r = h.run(ensure_archive_folder_body(h.env, "acc", "INBOX"));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    // One more turn of the loop lets a connection that was already started show up before the
    // check.
    h.loop.turn();
    EXPECT_FALSE(s.connected());
}

}  // namespace
}  // namespace velta::commands
