// The address book: text routines, queries, writers and the rebuild from history.
#include <gtest/gtest.h>

#include "storage/db/contacts.h"
#include "storage/db/contacts_rebuild.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Contacts = FeatureTables;

// Only lower-case accented letters are folded: É and À pass through, so text has to be lower-cased
// before folding. æ and œ each become a single letter, a and o.
TEST(ContactText, Routines) {
    std::string folded;
    fold_accents(folded, "àéîõüçñýÿæœ ÉøðÀ");
    EXPECT_EQ(folded, "aeioucnyyao ÉøðÀ");

    struct Name { std::optional<std::string> in; std::optional<std::string> out; };
    // Outer quotes go and inner spaces collapse. A name that is blank, contains a control
    // character or merely repeats the address gives no name at all. The literal "Bo\x01" "b" is
    // split because the hex escape would otherwise take in the following b.
    const Name names[] = {
        {std::nullopt, std::nullopt},
        {"  \"Bob   Smith\"  ", "Bob Smith"},
        {"'  '", std::nullopt},
        {"BOB@X.ORG", std::nullopt},
        {"Bo\x01" "b", std::nullopt},
        {std::string(130, 'n'), std::string(120, 'n')},
    };
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(clean_contact_name(names[i].in, "bob@x.org"), names[i].out) << i;
    // 120 characters, not bytes.
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "é";
    // é takes two bytes in UTF-8, so 120 characters are 240 bytes; cutting by bytes could split a
    // letter.
    EXPECT_EQ(clean_contact_name(accented, "x@y.z")->size(), 240u);

    // This is a rough filter and not a full address parser: one @, something before it, a dot
    // after it, and no spaces, commas, angle brackets or control characters. "a@." therefore
    // passes.
    struct Addr { const char* a; bool ok; };
    for (Addr k : {Addr{"a@b.c", true}, Addr{"a@b", false}, Addr{"@b.c", false}, Addr{"a@b@c.d", false},
                   Addr{"a b@c.d", false}, Addr{"a,b@c.d", false}, Addr{"<a@b.c>", false}, Addr{"", false},
                   Addr{"a@.", true}, Addr{"a\x7f@b.c", false}})
        EXPECT_EQ(is_plausible_address(k.a), k.ok) << k.a;

    // The comma inside the quotes belongs to the name and does not start a second mailbox. The
    // address keeps its letter case here; lower-casing is left to the writers.
    EXPECT_EQ(parse_mailbox(" \"Doe, John\" <John@X.org> "),
              (std::pair<std::string, std::optional<std::string>>{"John@X.org", "Doe, John"}));
    EXPECT_EQ(parse_mailbox("a@b.c"), (std::pair<std::string, std::optional<std::string>>{"a@b.c", std::nullopt}));
    EXPECT_EQ(parse_mailbox("\"\" <a@b.c>").second, std::nullopt);

    // The comma and angle brackets are dropped from the name, so the result needs no quoting. A
    // name equal to the address, ignoring case, is left out.
    EXPECT_EQ(*format_mailbox("a@b.c", std::string("Doe, <John>")), "Doe John <a@b.c>");
    EXPECT_EQ(*format_mailbox("a@b.c", std::string("A@B.C")), "a@b.c");
    EXPECT_EQ(*format_mailbox("a@b.c", std::nullopt), "a@b.c");
    // A line break would begin a new header line: refused, not dropped.
    for (auto [addr, name] : {std::pair<std::string, std::optional<std::string>>{"a@b.c\r\nBcc: x@y.z", std::nullopt},
                              {"a@b.c", std::string("Eve\r\nBcc: x@y.z")},
                              {"a@b.c", std::string("Eve\nX")},
                              {"a@b.c\x01", std::nullopt}}) {
        auto r = format_mailbox(addr, name);
        ASSERT_FALSE(r.ok()) << addr;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid);
    }

    // Case is ignored and _ counts as -. The known word may be followed by a separator such as +,
    // - or a dot, or end the local part; "postmaster2" goes on with a digit and does not match.
    for (const char* a : {"no-reply@x", "Ne_Pas_Repondre@x", "mailer-daemon@x", "bounces+1234@x", "noreply-alerts@x",
                          "postmaster", "BOUNCE.x@y"})
        EXPECT_TRUE(is_noreply_address(a)) << a;
    for (const char* a : {"notification-center@x", "postmaster2@x", "bob@x"}) EXPECT_FALSE(is_noreply_address(a)) << a;
}

// Keeps the order of the list, so comparisons check the ranking as well as the membership.
std::vector<std::string> emails(const std::vector<Contact>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.email);
    return out;
}

TEST_F(Contacts, WritersAndQueries) {
    ASSERT_TRUE(db_record_sent_contact(*db, {{"  Eloise@X.org ", "Éloïse Martin"}, {"bad@nodot", "N"}}, 100, true).ok());
    // This older send without a name raises the count to 2, but neither lowers last_at from 100 to
    // 50 nor erases the stored name. In the call before it, bad@nodot was skipped without failing
    // the call, since its domain has no dot.
    ASSERT_TRUE(db_record_sent_contact(*db, {{"eloise@x.org", std::nullopt}}, 50, false).ok());
    auto list = *db_list_contacts(*db);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (Contact{"eloise@x.org", "Éloïse Martin", 2, 0, 100, {}}));
    // The search column holds the lower-cased, accent-free name followed by the address. Queries
    // are folded the same way, which is why " ÉLo" finds this contact further down.
    EXPECT_EQ(text("SELECT search FROM contacts"), "eloise martin eloise@x.org");

    sql("INSERT INTO contacts (email, received, last_at, search) VALUES ('recv@x.org', 4, 500, 'recv@x.org');"
        "INSERT INTO contacts (email, name, received, search) VALUES ('pct@x.org', 'P', 1, '100% sure pct@x.org');");
    // x@y has no dot in its domain and is skipped, so the result is 2 and not 3.
    EXPECT_EQ(db_replace_contact_book(*db, "carddav:1", {{"book@x.org", "Bookie"}, {"eloise@x.org", "Lo"}, {"x@y", "no"}})
                  .value(),
              2u);
    // Score: book 1 sent -> 5 beats 4 received; search order puts word starts first.
    EXPECT_EQ(emails(*db_list_contacts(*db)),
              (std::vector<std::string>{"eloise@x.org", "recv@x.org", "book@x.org", "pct@x.org"}));
    // A blank query offers only contacts that were written to or are in a book; recv and pct,
    // known from received mail alone, are left out.
    EXPECT_EQ(emails(*db_search_contacts(*db, "   ", 10, false)), (std::vector<std::string>{"eloise@x.org", "book@x.org"}));
    EXPECT_EQ(emails(*db_search_contacts(*db, " ÉLo", 10, false)), (std::vector<std::string>{"eloise@x.org"}));
    // % and _ are LIKE wildcards and have to be escaped. Unescaped, either would match every
    // contact, while as plain characters only pct's search text holds a %.
    EXPECT_EQ(emails(*db_search_contacts(*db, "%", 10, false)), (std::vector<std::string>{"pct@x.org"}));
    EXPECT_EQ(emails(*db_search_contacts(*db, "_", 10, false)), (std::vector<std::string>{}));
    EXPECT_EQ(emails(*db_search_contacts(*db, "x.org", 1, false)).size(), 1u);
    // Shareable view: book name, else open name, never the private name.
    auto shared = *db_search_contacts(*db, "", 10, true);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].name, "Lo");
    EXPECT_EQ(shared[1].name, "Bookie");

    ASSERT_TRUE(db_hide_contact(*db, " RECV@x.org").ok());
    EXPECT_EQ(emails(*db_list_contacts(*db)).size(), 3u);
    // Writing to a hidden address is taken as a sign that the user wants it back.
    ASSERT_TRUE(db_record_sent_contact(*db, {{"recv@x.org", std::nullopt}}, 600, false).ok());
    EXPECT_EQ(emails(*db_list_contacts(*db)).size(), 4u);  // sending unhides

    // Emptying the book drops members with nothing else.
    EXPECT_EQ(*db_replace_contact_book(*db, "carddav:1", {}), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE email = 'book@x.org'"), 0);
    EXPECT_EQ(text("SELECT coalesce(book_name, 'none') || '/' || books FROM contacts WHERE email = 'eloise@x.org'"), "none/");
}

// Folder roles decide how a mail counts: sent mail counts its recipients, spam is ignored, and
// inbox and archive count the sender. The folder entry without a name and the unreadable list of
// a2 must not stop the rebuild.
TEST_F(Contacts, RebuildFromHistory) {
    sql("INSERT INTO folders_cache VALUES ('a1', '[{\"name\":\"Sent\",\"role\":\"sent\"},{\"name\":\"Junk\",\"role\":\"spam\"},"
        "{\"name\":\"Bin\",\"role\":\"trash\"},{\"name\":\"Arch\",\"role\":\"archive\"},{\"role\":\"sent\"}]', 1);"
        "INSERT INTO folders_cache VALUES ('a2', 'not json', 1);"
        "UPDATE accounts SET auth_method = 'oauth', provider = 'google' WHERE id = 'a2';");
    // Carol stands twice in this one mail, and each entry counts, so with the Cc of the next mail
    // she has 3 sends. The entry with an empty address is ignored.
    const char* to = R"([{"addr":"Carol@X.org","name":"Carol"},{"addr":"carol@x.org","name":null},{"addr":"","name":"e"}])";
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "Sent"; m.uid = 1; m.to_json = to; m.received_at = 10; }));
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "Sent"; m.uid = 2; m.cc_json = R"([{"addr":"carol@x.org","name":"Z"}])"; m.received_at = 30; }));
    // Writing to a no-reply address still makes it a contact, but the account's own address does
    // not become one, whatever its letter case.
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "Sent"; m.uid = 3; m.to_json = R"([{"addr":"no-reply@x.org","name":null},{"addr":"A1@example.org","name":null}])"; }));
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "INBOX"; m.uid = 4; m.from_addr = "Dan@X.org"; m.from_name = "Dan"; m.received_at = 40; }));
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "Arch"; m.uid = 5; m.from_addr = "dan@x.org"; m.received_at = 45; }));
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "Junk"; m.uid = 6; m.from_addr = "spam@x.org"; }));
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "INBOX"; m.uid = 7; m.from_addr = "noreply@x.org"; }));
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "INBOX"; m.uid = 8; m.from_addr = "a2@example.org"; }));
    // Google account: its mail never makes a contact shareable; a folder list that does not read counts as received.
    put_mail(*db, mail([&](CachedMail& m) { m.account = "a2"; m.folder = "Sent"; m.uid = 9; m.from_addr = "gina@x.org"; m.from_name = "Gina"; }));
    // These rows test how stored counts meet the history. Carol's 10 sends stay because the
    // history has fewer, and her 7 received stay because it has none. Dan's 7 give way to the 2
    // found in the cache.
    sql("INSERT INTO contacts (email, sent, received, hidden) VALUES ('carol@x.org', 10, 7, 1);"
        "INSERT INTO contacts (email, received) VALUES ('dan@x.org', 7);");

    // The four are carol, no-reply, dan and gina. Carol keeps her To name although the Cc name "Z"
    // sorts higher, and gina, seen only in the Google account, gets a name but no shareable mark
    // or open name.
    EXPECT_EQ(*db_rebuild_contacts(*db), 4);
    auto row = [&](const char* email) {
        return text(std::string("SELECT sent || '/' || received || '/' || coalesce(last_at, 'n') || '/' || "
                                "coalesce(name, 'n') || '/' || coalesce(shareable, 'n') || '/' || "
                                "coalesce(open_name, 'n') || '/' || hidden FROM contacts WHERE email = '") + email + "'");
    };
    EXPECT_EQ(row("carol@x.org"), "10/7/30/Carol/1/Carol/1");  // 3 history sends < 10; still hidden
    EXPECT_EQ(row("no-reply@x.org"), "1/0/n/n/1/n/0");          // written to: counted
    EXPECT_EQ(row("dan@x.org"), "0/2/45/Dan/1/Dan/0");
    EXPECT_EQ(row("gina@x.org"), "0/1/n/Gina/n/n/0");
    EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE email IN ('spam@x.org', 'noreply@x.org', 'a1@example.org', "
                    "'a2@example.org', '')"),
              0);
    // Running again over the same cache changes nothing.
    EXPECT_EQ(*db_rebuild_contacts(*db), 4);
    // The sent count stays at 10 because the rebuild does not add the history to what an earlier
    // run stored.
    EXPECT_EQ(row("carol@x.org"), "10/7/30/Carol/1/Carol/1");

    // Without the Google account, every contact becomes shareable.
    sql("UPDATE accounts SET auth_method = 'password', provider = NULL WHERE id = 'a2'");
    ASSERT_TRUE(db_rebuild_contacts(*db).ok());
    EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE shareable IS NULL"), 0);
}

// The rebuild writes in chunks: a history bigger than several chunks gives
// the same book, and the names learnt from sent mail still win over the
// senders' own, though they are written in an earlier chunk.
TEST_F(Contacts, RebuildAcrossChunks) {
    // Each of 1300 addresses is written to once and writes back once, spelled p in one place and P
    // in the other, so the two halves only meet if addresses are lower-cased. One more sender was
    // never written to.
    sql("INSERT INTO folders_cache VALUES ('a1', '[{\"name\":\"Sent\",\"role\":\"sent\"}]', 1);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1300) "
        "INSERT INTO emails_cache (id, account_id, folder, uid, received_at, to_json) "
        "SELECT 's' || i, 'a1', 'Sent', i, i, json_array(json_object('addr', 'p' || i || '@x.org', 'name', 'Sent ' || i)) FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1300) "
        "INSERT INTO emails_cache (id, account_id, folder, uid, received_at, from_addr, from_name) "
        "SELECT 'r' || i, 'a1', 'INBOX', i, 5000 + i, 'P' || i || '@x.org', 'From ' || i FROM n;"
        "INSERT INTO emails_cache (id, account_id, folder, uid, from_addr, from_name) VALUES "
        "('only', 'a1', 'INBOX', 9999, 'only@x.org', 'Only');");
    EXPECT_EQ(*db_rebuild_contacts(*db), 1301);
    EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE sent = 1 AND received = 1 AND "
                    "name = 'Sent ' || substr(email, 2, instr(email, '@') - 2) AND "
                    "last_at = 5000 + CAST(substr(email, 2, instr(email, '@') - 2) AS INTEGER)"),
              1300);
    EXPECT_EQ(text("SELECT name || '/' || sent || '/' || received FROM contacts WHERE email = 'only@x.org'"), "Only/0/1");
    EXPECT_EQ(*db_rebuild_contacts(*db), 1301);
    // 1300 sent and 1301 received make 2601. A second rebuild that added to the first would give
    // more.
    EXPECT_EQ(count("SELECT sum(sent) + sum(received) FROM contacts"), 2601);
}

// The history is read in spans of the cache: an address met in several
// spans gets the counts, latest time and greatest name of all of them; a
// name that is a JSON number (SQLite orders it below every text) still
// loses to a text name found in another span.
TEST_F(Contacts, RebuildFoldsTheHistoryAcrossSpans) {
    sql("INSERT INTO folders_cache VALUES ('a1', '[{\"name\":\"Sent\",\"role\":\"sent\"}]', 1);");
    auto sent = [&](std::int64_t uid, const char* to, std::int64_t at) {
        put_mail(*db, mail([&](CachedMail& m) { m.folder = "Sent"; m.uid = uid; m.to_json = to; m.received_at = at; }));
    };
    sent(1, R"([{"addr":"twice@x.org","name":"Beta"}])", 50);
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4500) "
        "INSERT INTO emails_cache (id, account_id, folder, uid, received_at, from_addr, from_name) "
        "SELECT 'r' || i, 'a1', 'INBOX', i, i, 'Filler@x.org', CASE WHEN i = 2222 THEN 'Zed' ELSE 'Filler' END FROM n;");
    sent(2, R"([{"addr":"TWICE@x.org","name":"Alpha"}])", 40);
    put_mail(*db, mail([&](CachedMail& m) { m.folder = "Sent"; m.uid = 3; m.cc_json = R"([{"addr":"twice@x.org","name":"Cc"}])"; }));

    auto row = [&](const char* email) {
        return text(std::string("SELECT sent || '/' || received || '/' || coalesce(last_at, 'n') || '/' || "
                                "coalesce(name, 'n') FROM contacts WHERE email = '") + email + "'");
    };
    EXPECT_EQ(*db_rebuild_contacts(*db), 2);
    // The 3 sends are two To and one Cc, and 50 is the time of the first mail, not the last one
    // read. "Cc" sorts above "Beta", but a name from a Cc field loses to one from To.
    EXPECT_EQ(row("twice@x.org"), "3/0/50/Beta");  // the To rows' greatest name, not the Cc row's
    EXPECT_EQ(row("filler@x.org"), "0/4500/4500/Zed");

    sql("UPDATE emails_cache SET to_json = json_insert(to_json, '$[#]', json_object('addr', 'num@x.org', 'name', "
        "CASE uid WHEN 1 THEN 7 ELSE 'Seven' END)) WHERE folder = 'Sent' AND uid IN (1, 2)");
    EXPECT_EQ(*db_rebuild_contacts(*db), 3);
    // The text must win although the number is met first, so the comparison between spans has to
    // follow SQLite's ordering of types and not turn 7 into text beforehand.
    EXPECT_EQ(row("num@x.org"), "2/0/50/Seven");
    EXPECT_EQ(row("twice@x.org"), "3/0/50/Beta");
}

}  // namespace
}  // namespace velta::storage
