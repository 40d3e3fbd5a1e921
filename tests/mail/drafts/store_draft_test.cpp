// The server copy of a reply draft against a scripted server: which
// commands replace an older copy with and without UIDPLUS, and where the
// work stops.
#include <gtest/gtest.h>

#include "commands/email/mail_harness.h"
#include "mail/drafts/store_draft.h"

namespace velta::mail {
namespace {

using commands::testing::MailHarness;
using Server = test::FakeImapServer;

// The lines the server received, tags removed, literal data cut off.
std::vector<std::string> sent(const Server& s) {
    // Strips what varies between runs so that whole command lists can be compared. The tag goes
    // with everything up to the first space, and a line without a space is kept as it is.
    std::vector<std::string> out;
    for (const auto& l : s.received()) {
        auto sp = l.find(' ');
        std::string body = sp == std::string::npos ? l : l.substr(sp + 1);
        // Cuts an APPEND line at its literal size, because the size depends on the message and its
        // form on whether the server offers LITERAL+. Other commands keep their braces.
        if (auto lit = body.find(" {"); lit != std::string::npos && body.rfind("APPEND", 0) == 0) body.resize(lit);
        // Drops the account name and password, which are not what these tests compare.
        if (body.rfind("LOGIN", 0) == 0) body = "LOGIN";
        out.push_back(body);
    }
    return out;
}

// INBOX comes first but carries no \Drafts mark, so the folder selected later must be the second
// entry.
const std::vector<std::string> kDraftsListed = {"* LIST (\\HasNoChildren) \"/\" INBOX",
                                                "* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts", "$TAG OK"};

struct Script {
    std::vector<std::string> caps;  // the CAPABILITY answer, or {"!"} to refuse it
    std::vector<std::string> found;  // "* SEARCH ..." line
    bool store_fails = false;
};

// Scripts the steps up to the search; the caller adds answers for APPEND, UID STORE, UID EXPUNGE
// and LOGOUT as its case needs them. Just the first element of caps and found is used, so both
// must hold at least one.
void script(Server& s, const Script& sc) {
    s.on("LOGIN", {"$TAG OK in"}).on("LIST \"\" *", kDraftsListed);
    if (sc.caps == std::vector<std::string>{"!"})
        s.on("CAPABILITY", {"$TAG BAD not now"});
    else
        s.on("CAPABILITY", {"* CAPABILITY " + sc.caps.front(), "$TAG OK"});
    s.on("SELECT \"Drafts\"", {"* 2 EXISTS", "$TAG OK [READ-WRITE] done"});
    s.on("UID SEARCH", {sc.found.front(), "$TAG OK"});
}

// The command lists fix the order. The search runs before the append, so the new copy, which has
// the same Message-ID, cannot be among the UIDs to delete. The old copies are flagged after the
// append, so a failed append leaves them in place. UIDs are sent sorted: the answer "7 3" becomes
// 3,7.
TEST(StoreDraft, ReplacesTheOlderCopy) {
    struct Case {
        const char* what;
        Script script;
        // False passes no message, which means discarding the draft. With an empty search result
        // nothing is left to flag or expunge, even on a server with UIDPLUS.
        bool with_message;
        std::vector<std::string> commands;
    } cases[] = {
        {"without UIDPLUS the old copies are only flagged",
         {{"IMAP4rev1 LITERAL+"}, {"* SEARCH 7 3"}},
         true,
         {"LOGIN", "LIST \"\" *", "CAPABILITY", "SELECT \"Drafts\"",
          "UID SEARCH HEADER Message-ID \"<d1@test.local>\" DRAFT", "APPEND \"Drafts\" (\\Draft \\Seen)",
          "UID STORE 3,7 +FLAGS.SILENT (\\Deleted)", "LOGOUT"}},
        {"with UIDPLUS exactly the found copies are expunged",
         {{"IMAP4rev1 LITERAL+ UIDPLUS"}, {"* SEARCH 3 7"}},
         true,
         {"LOGIN", "LIST \"\" *", "CAPABILITY", "SELECT \"Drafts\"",
          "UID SEARCH HEADER Message-ID \"<d1@test.local>\" DRAFT", "APPEND \"Drafts\" (\\Draft \\Seen)",
          "UID STORE 3,7 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 3,7", "LOGOUT"}},
        {"a refused CAPABILITY counts as no UIDPLUS",
         {{"!"}, {"* SEARCH 3"}},
         true,
         {"LOGIN", "LIST \"\" *", "CAPABILITY", "SELECT \"Drafts\"",
          "UID SEARCH HEADER Message-ID \"<d1@test.local>\" DRAFT", "APPEND \"Drafts\" (\\Draft \\Seen)",
          "UID STORE 3 +FLAGS.SILENT (\\Deleted)", "LOGOUT"}},
        {"a discard without an older copy only looks",
         {{"IMAP4rev1 UIDPLUS"}, {"* SEARCH"}},
         false,
         {"LOGIN", "LIST \"\" *", "CAPABILITY", "SELECT \"Drafts\"",
          "UID SEARCH HEADER Message-ID \"<d1@test.local>\" DRAFT", "LOGOUT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        script(s, c.script);
        // Gives the new copy UID 9, which none of the expected STORE or EXPUNGE commands may name.
        s.on("APPEND", {"$TAG OK [APPENDUID 1 9] done"});
        s.on("UID STORE", {"$TAG OK"});
        // Both answers say 1 because EXPUNGE reports sequence numbers: once the first message is
        // gone, the second moves up to its place. UID EXPUNGE limits the removal to the listed
        // UIDs, whereas a plain EXPUNGE would remove whatever else in the folder is flagged
        // \Deleted.
        s.on("UID EXPUNGE", {"* 1 EXPUNGE", "* 1 EXPUNGE", "$TAG OK"});
        s.on("LOGOUT", {"* BYE", "$TAG OK"});
        std::optional<std::string> message;
        if (c.with_message) message = "Message-ID: <d1@test.local>\r\n\r\nbody\r\n";
        auto done = h.run(imap_store_draft(h.env.tls, h.account(s.port()), LoginSecret::password("secret"),
                                           "d1@test.local", message));
        ASSERT_TRUE(done.ok()) << done.error().text();
        // True also for the discard that found nothing to remove; false is kept for an account
        // without a drafts folder.
        EXPECT_TRUE(*done);
        EXPECT_EQ(sent(s), c.commands);
        // sent() drops the literal, so the message text has to be looked for in the raw stream.
        if (c.with_message) { EXPECT_NE(s.received_text().find("body"), std::string::npos); }
    }
}

TEST(StoreDraft, StopsWhereTheServerDoes) {
    {
        SCOPED_TRACE("no drafts folder: false, nothing appended");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // A folder called Drafts is listed, but \Noselect means it cannot hold mail, so the lookup
        // must come back empty.
        s.on("LOGIN", {"$TAG OK"}).on("LIST", {"* LIST () \"/\" INBOX", "* LIST (\\Noselect) \"/\" Drafts", "$TAG OK"});
        s.on("LOGOUT", {"$TAG OK"});
        auto done = h.run(imap_store_draft(h.env.tls, h.account(s.port()), LoginSecret::password("secret"),
                                           "<d1@test.local>", std::string("x\r\n")));
        ASSERT_TRUE(done.ok()) << done.error().text();
        // A missing folder is a successful result with the value false, not an error, and the
        // session still ends with LOGOUT before any CAPABILITY is sent.
        EXPECT_FALSE(*done);
        EXPECT_EQ(sent(s), (std::vector<std::string>{"LOGIN", "LIST \"\" *", "LOGOUT"}));
    }
    {
        SCOPED_TRACE("an id that cannot be searched for never connects");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        auto done = h.run(imap_store_draft(h.env.tls, h.account(s.port()), LoginSecret::password("secret"),
                                           "<no at sign>", std::nullopt));
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().text(), "invalid: Message-ID de brouillon invalide");
        // The id is checked before any network work, so a bad one costs no connection and no
        // login.
        EXPECT_EQ(s.connections(), 0u);
    }
    {
        SCOPED_TRACE("a refused STORE after the append fails without LOGOUT");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // UIDPLUS is offered on purpose: a UID EXPUNGE would be possible here, so its absence
        // below shows that the refused STORE stopped the work.
        script(s, {{"IMAP4rev1 UIDPLUS"}, {"* SEARCH 4"}});
        s.on("APPEND", {"$TAG OK"}).on("UID STORE", {"$TAG NO [CANNOT] read-only"});
        auto done = h.run(imap_store_draft(h.env.tls, h.account(s.port()), LoginSecret::password("secret"),
                                           "<d1@test.local>", std::string("x\r\n")));
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().text().find("read-only"), std::string::npos) << done.error().text();
        const auto commands = sent(s);
        // The STORE is the last command, with neither UID EXPUNGE nor LOGOUT after it. The append
        // has already been accepted by then, so the new and the old copy can both be on the server
        // after this error.
        EXPECT_EQ(commands.back(), "UID STORE 4 +FLAGS.SILENT (\\Deleted)");
    }
}

}  // namespace
}  // namespace velta::mail
