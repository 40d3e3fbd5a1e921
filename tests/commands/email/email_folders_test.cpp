// The folder pane: the listed order and roles, what is stored and what is
// answered, the unread badges without hidden automatic mail (cached or not,
// delivery reports as the list shows them), the POP3 local folders and the
// cached views that answer without a server.
#include <gtest/gtest.h>

#include "commands/email_folder_commands.h"
#include "json/convert.h"
#include "mail_harness.h"
#include "storage/db/delivery.h"
#include "storage/db/settings.h"
#include "storage/db/thread_queries.h"

namespace velta::commands {
namespace {

using namespace testing;

// Exercises the folder pane from the server's LIST and STATUS answers to the rows handed back and
// stored. fetch_folders_body lists the folders, keeps the server's counts in the cache, then
// subtracts hidden automatic mail from the unread numbers, using a further session when there is
// something to check. cached_folders_body repeats that subtraction from the database alone, and
// cached_emails_body pages through the cached rows. The listing helper turns these entries into a
// script, so the tests state folders and counts instead of IMAP dialogue.
struct Listed {
    std::string line;    // the untagged LIST line
    std::string status;  // "" for no STATUS (unselectable), else "MESSAGES n UNSEEN m" or "NO"
};

// One listing session: LIST, then the pipelined STATUS of each selectable
// folder in listing order.
void listing_session(Server& s, const std::vector<Listed>& folders) {
    // The LIST lines and their tagged OK form one step, as they all answer a single command.
    std::vector<std::string> list;
    for (const auto& f : folders) list.push_back(f.line);
    list.push_back("$TAG OK listed");
    std::vector<Server::Step> body{{"LIST \"\" *", list}};
    for (const auto& f : folders) {
        // An unselectable folder must not be asked for STATUS; without a scripted step, such a
        // request would be unexpected.
        if (f.status.empty()) continue;
        // The searched text is four characters long, so q + 4 is where the name starts. Every line
        // passed in has to use "/" as its delimiter, or the name is cut at the wrong place.
        const auto q = f.line.find("\"/\" ");
        std::string name = f.line.substr(q + 4);
        // The command is expected with a quoted name even when LIST gave a bare one: Trash becomes
        // "Trash", while "Sent Items" keeps its own quotes. The STATUS answer repeats the name as
        // it was listed.
        if (f.status == "NO")
            body.push_back({"STATUS " + (name[0] == '"' ? name : "\"" + name + "\""), {"$TAG NO cannot"}});
        else
            body.push_back({"STATUS " + (name[0] == '"' ? name : "\"" + name + "\""),
                            {"* STATUS " + name + " (" + f.status + ")", "$TAG OK"}});
    }
    session_script(s, "IMAP4rev1", body);
}

using Row = std::tuple<std::string, std::string, std::uint32_t, std::uint32_t, FolderRole, bool>;
// Flattens the folders to tuples, so that one comparison covers order, labels, counts, role and
// selectability, and a failure prints the values.
std::vector<Row> rows(const std::vector<Folder>& folders) {
    std::vector<Row> out;
    for (const auto& f : folders) out.emplace_back(f.name, f.display_name, f.unread, f.total, f.role, f.selectable);
    return out;
}

// The expected order goes by role (inbox, sent, archive, trash, then the rest) and not by LIST
// order. In the second case the \Archive flag puts Kept before the folder recognised by its name,
// although Archive was listed first. A refused STATUS leaves Broken selectable with zero counts,
// whereas Shared is unselectable and never asked.
TEST(FetchFolders, ListedOrderRolesAndStoredList) {
    struct Case {
        const char* name;
        std::vector<Listed> listed;
        std::vector<Row> expected;
    } cases[] = {
        {"roles by name",
         {{"* LIST () \"/\" INBOX", "MESSAGES 4 UNSEEN 0"},
          {"* LIST () \"/\" Trash", "MESSAGES 2 UNSEEN 0"},
          {"* LIST () \"/\" Archive", "MESSAGES 1 UNSEEN 0"},
          {"* LIST () \"/\" Projects", "MESSAGES 0 UNSEEN 0"},
          {"* LIST () \"/\" \"Sent Items\"", "MESSAGES 3 UNSEEN 0"}},
         {Row{"INBOX", "Boîte de réception", 0, 4, FolderRole::Inbox, true},
          Row{"Sent Items", "Envoyés", 0, 3, FolderRole::Sent, true},
          Row{"Archive", "Archives", 0, 1, FolderRole::Archive, true},
          Row{"Trash", "Corbeille", 0, 2, FolderRole::Trash, true},
          Row{"Projects", "Projects", 0, 0, FolderRole::Other, true}}},
        {"flagged archive first, unselectable and failed counts",
         {{"* LIST () \"/\" Archive", "MESSAGES 5 UNSEEN 0"},
          {"* LIST (\\Archive) \"/\" Kept", "MESSAGES 7 UNSEEN 0"},
          {"* LIST (\\Noselect \\HasChildren) \"/\" Shared", ""},
          {"* LIST () \"/\" Broken", "NO"},
          {"* LIST () \"/\" INBOX", "MESSAGES 1 UNSEEN 0"}},
         {Row{"INBOX", "Boîte de réception", 0, 1, FolderRole::Inbox, true},
          Row{"Kept", "Archives", 0, 7, FolderRole::Archive, true},
          Row{"Archive", "Archives", 0, 5, FolderRole::Archive, true},
          Row{"Shared", "Shared", 0, 0, FolderRole::Other, false},
          Row{"Broken", "Broken", 0, 0, FolderRole::Other, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        listing_session(s, c.listed);
        h.account(s.port());
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << s.received_text();
        EXPECT_EQ(rows(*r), c.expected);
        // Nothing unread anywhere: the correction opens no connection.
        EXPECT_EQ(s.connections(), 1u);
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        // What is stored must match the answer row for row, order included.
        auto stored = storage::db_get_cached_folders(*h.db, "acc");
        ASSERT_TRUE(stored.ok() && *stored);
        EXPECT_EQ(rows(**stored), c.expected);
        // Nothing searched: the record of uncached mail is the empty object.
        EXPECT_EQ(*storage::db_get_setting(*h.db, "uncached_unseen:acc"), std::optional<std::string>("{}"));
    }
}

// Three points at which the command stops: the account lookup, the LIST answer and the login
// secret. The first and last must fail before any connection is opened.
TEST(FetchFolders, FailuresThatEndTheCommand) {
    {
        SCOPED_TRACE("unknown account");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        auto r = h.run(fetch_folders_body(h.env, "nobody"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::NotFound);
        h.loop.turn();
        EXPECT_FALSE(s.connected());
        // The account is looked up first, so an unknown id never leads to a request for
        // credentials.
        EXPECT_EQ(h.secrets_asked, 0);
    }
    {
        SCOPED_TRACE("refused LIST");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        session_script(s, "IMAP4rev1", {{"LIST", {"$TAG NO [UNAVAILABLE] later"}}});
        h.account(s.port());
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().text().find("later"), std::string::npos) << r.error().text();
        // A refused LIST leaves no list behind: the result is an absent value, not an empty list.
        EXPECT_FALSE(*storage::db_get_cached_folders(*h.db, "acc"));
    }
    {
        SCOPED_TRACE("no secret");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // Replaces the harness's source of secrets; its error has to reach the caller word for
        // word.
        h.env.credentials = [](Account) -> Task<Result<LoginSecret>> { co_return AppError::message("no password"); };
        h.account(s.port());
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "no password");
        h.loop.turn();
        EXPECT_FALSE(s.connected());
    }
}

TEST(FetchFolders, UnwritableStoreStillAnswersAndKeepsThePreviousList) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    listing_session(s, {{"* LIST () \"/\" INBOX", "MESSAGES 9 UNSEEN 0"}, {"* LIST () \"/\" Work", "MESSAGES 2 UNSEEN 0"}});
    h.account(s.port());
    Folder old;
    old.name = "Old";
    old.display_name = "Old";
    // Written before the triggers exist, since they would block this row as well.
    ASSERT_TRUE(storage::db_set_cached_folders(*h.db, "acc", {old}).ok());
    // Inserts and updates abort but deletes do not. Old therefore survives only if clearing the
    // previous list is undone together with the failed write.
    h.sql("CREATE TRIGGER no_insert BEFORE INSERT ON folders_cache BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
          "CREATE TRIGGER no_update BEFORE UPDATE ON folders_cache BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    auto r = h.run(fetch_folders_body(h.env, "acc"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    // The answer comes from the server's listing, even though that listing could not be saved.
    EXPECT_EQ((*r)[1].name, "Work");
    auto cached = h.run(cached_folders_body(h.env, "acc"));
    ASSERT_TRUE(cached.ok() && *cached);
    ASSERT_EQ((*cached)->size(), 1u);
    EXPECT_EQ((*cached)->front().name, "Old");
}

// An automatic row of the cache: unseen unless said otherwise.
void automatic(MailHarness& h, const std::string& folder, std::uint32_t uid, const std::string& kind, bool seen = false) {
    // The row is created first and then given its kind and seen state. The values are pasted into
    // the SQL text, so folder and kind must not contain a single quote.
    h.cache(folder, uid);
    h.sql("UPDATE emails_cache SET kind = '" + kind + "', seen = " + (seen ? "1" : "0") +
          " WHERE account_id = 'acc' AND folder = '" + folder + "' AND uid = " + std::to_string(uid));
}

// A FETCH answer carrying a header block as a literal.
std::vector<std::string> header_fetch(std::uint32_t seq, std::uint32_t uid, const std::vector<std::string>& headers) {
    // The literal is the headers with their CRLFs plus the empty line that ends them. For
    // "Subject: Lunch?" that is 15 + 2 + 2 = 19, the number announced in braces.
    std::string block;
    for (const auto& h : headers) block += h + "\r\n";
    block += "\r\n";
    std::vector<std::string> out{"* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
                                 " BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE "
                                 "AUTO-SUBMITTED X-AUTOREPLY X-AUTORESPOND PRECEDENCE)] {" +
                                 std::to_string(block.size()) + "}"};
    // The literal's own CRLFs come from the line ends the server adds.
    std::string rest = block;
    std::size_t at;
    // Cuts the block at its CRLFs because the server puts them back. The block ends in CRLF, so
    // nothing is left over and the last line is the closing parenthesis alone.
    while ((at = rest.find("\r\n")) != std::string::npos) {
        out.push_back(rest.substr(0, at));
        rest = rest.substr(at + 2);
    }
    out.push_back(rest + ")");
    return out;
}

// The hidden count has two sources. Automatic rows in the cache are checked against the server, to
// drop those read elsewhere; unseen mail outside the cache is searched for and classified by its
// headers. INBOX needs both, Sent the first and Low the second.
TEST(FetchFolders, BadgesWithoutHiddenMail) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    listing_session(s, {{"* LIST () \"/\" INBOX", "MESSAGES 20 UNSEEN 12"},
                        {"* LIST () \"/\" Sent", "MESSAGES 4 UNSEEN 3"},
                        {"* LIST () \"/\" Low", "MESSAGES 1 UNSEEN 1"}});
    h.account(s.port());
    // INBOX: 10 cached unseen, 3 of them automatic; the receipt 8 has been
    // read by another client since.
    for (std::uint32_t uid = 1; uid <= 7; ++uid) h.cache("INBOX", uid);
    automatic(h, "INBOX", 8, "receipt");
    automatic(h, "INBOX", 9, "autoreply");
    automatic(h, "INBOX", 10, "reaction");
    automatic(h, "Sent", 3, "receipt");
    // Both folders are checked on the server; Sent is never searched for
    // uncached mail, whatever its count.
    std::vector<Server::Step> scan{
        {"EXAMINE \"INBOX\"", {"* 20 EXISTS", "$TAG OK [READ-ONLY] done"}},
        {"UID SEARCH UNSEEN UID 8,9,10", {"* SEARCH 9 10", "$TAG OK"}},
        {"EXAMINE \"Sent\"", {"$TAG OK [READ-ONLY] done"}},
        {"UID SEARCH UNSEEN UID 3", {"* SEARCH 3", "$TAG OK"}},
        {"EXAMINE \"INBOX\"", {"$TAG OK [READ-ONLY] done"}},
        {"UID SEARCH UNSEEN", {"* SEARCH 1 2 3 4 5 6 7 9 10 11 12 13", "$TAG OK"}},
    };
    // The hidden replies are told in two ways: this one carries Auto-Submitted, while the next has
    // nothing but its encoded subject, which must be decoded before it can match.
    auto fetch_reply = header_fetch(1, 11, {"Subject: Automatic reply: away", "Auto-Submitted: auto-replied",
                                            "Message-ID: <r11@x>"});
    auto second = header_fetch(2, 12, {"Subject: =?UTF-8?Q?R=C3=A9ponse_automatique?=: absent"});
    // Ordinary mail from outside the cache is recorded too, as not hidden, and keeps its
    // References.
    auto third = header_fetch(3, 13, {"Subject: Lunch?", "References: <a@x> <b@x>"});
    // UID 99 was not in the request, so it must appear neither in the record nor in the count,
    // despite its automatic-looking subject.
    auto stray = header_fetch(4, 99, {"Subject: Auto: not asked for"});
    std::vector<std::string> all;
    for (auto* part : {&fetch_reply, &second, &third, &stray}) all.insert(all.end(), part->begin(), part->end());
    all.push_back("$TAG OK fetched");
    // The search returned 12 UIDs, of which 1 to 7, 9 and 10 are cached, so headers are fetched
    // for 11, 12 and 13 alone. PEEK keeps them unread on the server.
    scan.push_back({"UID FETCH 11,12,13 (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES "
                    "CONTENT-TYPE AUTO-SUBMITTED X-AUTOREPLY X-AUTORESPOND PRECEDENCE)])",
                    all});
    scan.push_back({"EXAMINE \"Low\"", {"$TAG OK [READ-ONLY] done"}});
    scan.push_back({"UID SEARCH UNSEEN", {"* SEARCH", "$TAG OK"}});
    // One session carries the whole pass, both the check of cached rows and the search for
    // uncached mail.
    session_script(s, "", scan);

    std::optional<Result<std::vector<Folder>>> slot;
    h.loop.start(fetch_folders_body(h.env, "acc"), slot);
    // A longer wait than the default, with the server's transcript printed if the body does not
    // finish.
    h.loop.turn_until([&] { return slot.has_value(); }, 3000);
    ASSERT_TRUE(slot) << s.received_text() << "\n" << s.unexpected().size();
    auto& r = *slot;
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    // 12 − 2 cached automatic still unseen − 2 uncached automatic = 8;
    // Sent: 3 − 1; Low: nothing hidden.
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].unread, 8u);
    EXPECT_EQ((*r)[1].unread, 2u);
    EXPECT_EQ((*r)[2].unread, 1u);
    // The server left 8 out of its unseen answer, so the cache row is now marked read; 9 was still
    // listed and stays unread.
    EXPECT_EQ(h.column("INBOX", 8, "seen"), 1);
    EXPECT_EQ(h.column("INBOX", 9, "seen"), 0);
    // The stored list keeps the server's counts.
    EXPECT_EQ((*storage::db_get_cached_folders(*h.db, "acc"))->front().unread, 12u);
    auto record = storage::db_get_uncached_unseen(*h.db, "acc");
    ASSERT_TRUE(record.ok());
    ASSERT_EQ(record->size(), 1u);  // Low was searched and holds nothing
    const auto& inbox = record->at("INBOX");
    ASSERT_EQ(inbox.size(), 3u);
    // The Message-ID is recorded without its angle brackets, and so are the References two lines
    // below.
    EXPECT_EQ(inbox[0], (Uncached{11, true, "r11@x", std::nullopt, {}}));
    EXPECT_TRUE(inbox[1].hidden);
    EXPECT_EQ(inbox[2], (Uncached{13, false, std::nullopt, std::nullopt, {"a@x", "b@x"}}));
    // The cached view agrees without a server.
    auto cached = h.run(cached_folders_body(h.env, "acc"));
    ASSERT_TRUE(cached.ok() && *cached);
    // Recomputed from the stored 12, the two unread automatic rows and the two hidden entries of
    // the record: 12 − 2 − 2 = 8 again.
    EXPECT_EQ(rows(**cached), rows(*r));
}

// Two listings at once: one hidden-unseen pass, whose result both use. A
// second pass would open a connection the script does not have.
TEST(FetchFolders, ConcurrentListingsShareOneHiddenPass) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    listing_session(s, {{"* LIST () \"/\" INBOX", "MESSAGES 3 UNSEEN 3"}});
    listing_session(s, {{"* LIST () \"/\" INBOX", "MESSAGES 3 UNSEEN 3"}});
    h.account(s.port());
    // 3 unread on the server: 1 receipt in the cache, 1 automatic reply and
    // 1 plain mail outside it.
    automatic(h, "INBOX", 1, "receipt");
    // UID 1 is the cached receipt. The search returns 1, 2 and 3, so headers are fetched for 2 and
    // 3.
    std::vector<Server::Step> scan{
        {"EXAMINE \"INBOX\"", {"* 3 EXISTS", "$TAG OK [READ-ONLY] done"}},
        {"UID SEARCH UNSEEN UID 1", {"* SEARCH 1", "$TAG OK"}},
        {"EXAMINE \"INBOX\"", {"$TAG OK [READ-ONLY] done"}},
        {"UID SEARCH UNSEEN", {"* SEARCH 1 2 3", "$TAG OK"}},
    };
    auto away = header_fetch(2, 2, {"Subject: Automatic reply: away", "Auto-Submitted: auto-replied"});
    auto plain = header_fetch(3, 3, {"Subject: Lunch?"});
    std::vector<std::string> both;
    for (auto* part : {&away, &plain}) both.insert(both.end(), part->begin(), part->end());
    both.push_back("$TAG OK fetched");
    scan.push_back({"UID FETCH 2,3 (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES "
                    "CONTENT-TYPE AUTO-SUBMITTED X-AUTOREPLY X-AUTORESPOND PRECEDENCE)])",
                    both});
    session_script(s, "", scan);

    std::optional<Result<std::vector<Folder>>> a, b;
    // Both bodies are started before the loop is turned, so the two listings overlap.
    h.loop.start(fetch_folders_body(h.env, "acc"), a);
    h.loop.start(fetch_folders_body(h.env, "acc"), b);
    h.loop.turn_until([&] { return a.has_value() && b.has_value(); }, 5000);
    ASSERT_TRUE(a && b) << s.received_text();
    ASSERT_TRUE(a->ok() && b->ok()) << s.received_text();
    // Two listings and one shared pass. Both answers must then show 3 − 1 cached receipt − 1
    // automatic reply = 1.
    EXPECT_EQ(s.connections(), 3u) << s.received_text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ((**a)[0].unread, 1u);
    EXPECT_EQ((**b)[0].unread, 1u);
}

TEST(FetchFolders, UnreachableCorrectionServerUsesTheStoredRecord) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    listing_session(s, {{"* LIST () \"/\" INBOX", "MESSAGES 9 UNSEEN 5"}});
    // The listing succeeded; it is the login of the correction session that is refused. The
    // folders must still be answered, with what is known locally.
    s.on("LOGIN", {"$TAG NO [UNAVAILABLE] busy"});
    s.accept_many();
    h.account(s.port());
    automatic(h, "INBOX", 1, "receipt");
    // UID 40 is recorded as hidden and 41 as ordinary, so this record takes one off the badge, not
    // two.
    storage::UncachedUnseen stored{{"INBOX", {Uncached{40, true, {}, {}, {}}, Uncached{41, false, {}, {}, {}}}}};
    ASSERT_TRUE(storage::db_set_uncached_unseen(*h.db, "acc", stored).ok());
    auto r = h.run(fetch_folders_body(h.env, "acc"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->front().unread, 3u);  // 5 − 1 cached − 1 recorded
    // With no answer from the server, the receipt may not be taken as read.
    EXPECT_EQ(h.column("INBOX", 1, "seen"), 0);
    // A failed pass must leave the record as it was, or the next cached view would lose its
    // correction.
    EXPECT_EQ(*storage::db_get_uncached_unseen(*h.db, "acc"), stored);
}

TEST(FetchFolders, Pop3AnswersItsLocalFoldersWithoutAServer) {
    MailHarness h;
    h.account(1, IncomingProtocol::Pop3);  // nothing listens there
    {
        SCOPED_TRACE("empty cache");
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // The inbox is answered even when the cache holds no mail for the account.
        EXPECT_EQ(rows(*r), (std::vector<Row>{Row{"INBOX", "Inbox", 0, 0, FolderRole::Inbox, true}}));
    }
    h.cache("INBOX", 1);
    h.cache("INBOX", 2);
    // The report counts in the total but not as unread, hence 2 of 3 below.
    automatic(h, "INBOX", 3, "dsn");
    h.cache("Envoyés", 1);
    h.sql("UPDATE emails_cache SET seen = 1 WHERE folder = 'Envoyés'");
    // This name is not one of the account's local folders, so the row adds no entry to the
    // expected list.
    h.cache("Sent", 1);
    // The label follows the language when the answer is built, while the folder's name stays
    // "Envoyés".
    set_ui_language(UiLanguage::German);
    auto r = h.run(fetch_folders_body(h.env, "acc"));
    auto cached = h.run(cached_folders_body(h.env, "acc"));
    // The language is shared by the whole process. It is restored before the first ASSERT, because
    // a failing ASSERT leaves the test and later tests would then run in German.
    set_ui_language(UiLanguage::English);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const std::vector<Row> expected{Row{"INBOX", "Posteingang", 2, 3, FolderRole::Inbox, true},
                                    Row{"Envoyés", "Gesendet", 0, 1, FolderRole::Sent, true}};
    EXPECT_EQ(rows(*r), expected);
    ASSERT_TRUE(cached.ok() && *cached);
    EXPECT_EQ(rows(**cached), expected);
    // The list is worked out from the mail rows on each call and is not written to the folder
    // cache.
    EXPECT_FALSE(*storage::db_get_cached_folders(*h.db, "acc"));
}

TEST(CachedFolders, CountsFromTheCacheAlone) {
    MailHarness h;
    h.account(1);  // never reached
    {
        SCOPED_TRACE("never stored");
        auto r = h.run(cached_folders_body(h.env, "acc"));
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
        // An absent list becomes JSON null, which a caller can tell from an empty array.
        EXPECT_EQ(json::to_text(*r), "null");
    }
    Folder inbox{"INBOX", "Inbox", 3, 10, FolderRole::Inbox, true};
    Folder work{"Work", "Work", 4, 4, FolderRole::Other, true};
    ASSERT_TRUE(storage::db_set_cached_folders(*h.db, "acc", {inbox, work}).ok());
    // Five hidden receipts against a stored unread count of 3. The counts are unsigned, so a plain
    // subtraction would wrap to a huge number instead of stopping at 0.
    for (std::uint32_t uid = 1; uid <= 5; ++uid) automatic(h, "INBOX", uid, "receipt");
    automatic(h, "Work", 1, "reaction", true);  // read: not hidden unread
    automatic(h, "Work", 2, "calendar-reply");
    // A delivery report counts as hidden only when the list hides it: its
    // notice points at a sent message that is cached.
    automatic(h, "Work", 3, "dsn");
    // The cached id has angle brackets and the notice below does not, so the lookup has to match
    // the two forms.
    h.sql("UPDATE emails_cache SET message_id = '<n3@x>' WHERE folder = 'Work' AND uid = 3");
    automatic(h, "Work", 4, "dsn");
    h.sql("UPDATE emails_cache SET message_id = '<n4@x>' WHERE folder = 'Work' AND uid = 4");
    // The sent message that report 3 points at. Report 4 points at gone@x, which is not cached, so
    // it stays ordinary mail.
    h.cache("Sent", 7, "<orig@x>");
    ASSERT_TRUE(storage::db_save_delivery_notice(*h.db, "acc", "n3@x", "orig@x").ok());
    ASSERT_TRUE(storage::db_save_delivery_notice(*h.db, "acc", "n4@x", "gone@x").ok());
    // Only UID 50 is hidden, so the record takes one off Work's count.
    storage::UncachedUnseen stored{{"Work", {Uncached{50, true, {}, {}, {}}, Uncached{51, false, {}, {}, {}}}}};
    ASSERT_TRUE(storage::db_set_uncached_unseen(*h.db, "acc", stored).ok());

    auto r = h.run(cached_folders_body(h.env, "acc"));
    ASSERT_TRUE(r.ok() && *r) << (r.ok() ? "" : r.error().text());
    ASSERT_EQ((*r)->size(), 2u);
    EXPECT_EQ((**r)[0].unread, 0u);  // 3 − 5, not below 0
    EXPECT_EQ((**r)[1].unread, 1u);  // 4 − calendar reply − resolved report − recorded automatic reply
    // The list shows the unresolved report as ordinary mail, so the badge
    // keeps counting it.
    auto page = h.run(cached_emails_body(h.env, "acc", "Work", std::nullopt));
    ASSERT_TRUE(page.ok());
    std::map<std::uint32_t, std::optional<std::string>> kinds;
    for (const auto& s : *page) kinds[s.uid] = s.kind;
    // The resolved report keeps its kind in the list, while the unresolved one is shown without a
    // kind.
    EXPECT_EQ(kinds[3], std::optional<std::string>("dsn"));
    EXPECT_EQ(kinds[4], std::nullopt);

    // A damaged record must not fail the view. Without its one hidden entry the count for Work
    // becomes 4 − 2 = 2.
    h.sql("UPDATE vltr_settings SET value = 'not json' WHERE key = 'uncached_unseen:acc'");
    auto unreadable = h.run(cached_folders_body(h.env, "acc"));
    ASSERT_TRUE(unreadable.ok() && *unreadable);
    EXPECT_EQ((**unreadable)[1].unread, 2u);  // the record counts as empty
}

// 120 rows in pages of 50: page 0 holds UIDs 120 to 71, page 1 holds 70 to 21 and page 2 the
// remaining 20. An absent page number means page 0.
TEST(CachedEmails, PagesNewestFirst) {
    MailHarness h;
    h.account(1);
    for (std::uint32_t uid = 1; uid <= 120; ++uid) h.cache("INBOX", uid);
    // The two newest rows share one date, so expecting 120 in front pins the tie-break: the higher
    // UID comes first.
    h.sql("UPDATE emails_cache SET received_at = 1700000500 WHERE uid IN (119, 120)");
    // A row of another folder, which must not turn up in the pages of INBOX.
    h.cache("Other", 500);
    struct Case {
        const char* name;
        std::optional<std::uint32_t> page;
        std::size_t size;
        std::uint32_t first, last;
    } cases[] = {
        {"absent", std::nullopt, 50, 120, 71},
        {"first", 0, 50, 120, 71},
        {"last", 2, 20, 20, 1},
        {"past the end", 3, 0, 0, 0},
        {"far past the end", 4000000000u, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = h.run(cached_emails_body(h.env, "acc", "INBOX", c.page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(r->size(), c.size);
        // front() and back() are undefined on an empty vector, so pages past the end stop here.
        // For page 4000000000 the offset would be 200,000,000,000, more than 32 bits can hold, and
        // the answer must still be an empty page.
        if (c.size == 0) continue;
        EXPECT_EQ(r->front().uid, c.first);
        EXPECT_EQ(r->back().uid, c.last);
    }
}

// Dates that do not follow the UIDs (a far-future Date header on an early
// mail, an old mail appended last): every account's cached pages are its
// newest received mail first, whatever the server's page of that number
// holds.
TEST(CachedEmails, EveryAccountsPagesAreNewestReceivedFirst) {
    struct Case {
        const char* name;
        IncomingProtocol protocol;
        std::uint32_t page;
        std::uint32_t first, last, size;
    } cases[] = {
        // The far-future mail (UID 3) heads the first page, 71 ends it.
        {"imap first page", IncomingProtocol::Imap, 0, 3, 71, 50},
        // The old mail appended last (UID 120) ends the folder.
        {"imap last page", IncomingProtocol::Imap, 2, 20, 120, 20},
        {"pop3 first page", IncomingProtocol::Pop3, 0, 3, 71, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        h.account(1, c.protocol);
        for (std::uint32_t uid = 1; uid <= 120; ++uid) h.cache("INBOX", uid);
        // Later than the other dates, so UID 3 leads. Page 0 is then 3 followed by 119 down to 71,
        // which makes 1 + 49 = 50 rows.
        h.sql("UPDATE emails_cache SET received_at = 4102444800 WHERE uid = 3");
        // Earlier than the other dates, so UID 120 comes last. Page 2 runs from 20 down to 4, then
        // 2, 1 and 120, which makes 17 + 3 = 20 rows.
        h.sql("UPDATE emails_cache SET received_at = 1500000000 WHERE uid = 120");
        auto r = h.run(cached_emails_body(h.env, "acc", "INBOX", c.page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(r->size(), c.size);
        EXPECT_EQ(r->front().uid, c.first);
        EXPECT_EQ(r->back().uid, c.last);
        // Compares neighbours across the whole page, since the first and last UID alone would not
        // reveal a disorder in between. Equal dates are allowed.
        for (std::size_t i = 1; i < r->size(); ++i)
            EXPECT_GE((*r)[i - 1].received_at, (*r)[i].received_at) << "newest first at " << i;
    }
}

}  // namespace
}  // namespace velta::commands
