// The CardDAV client, discovery and synchronisation against a scripted
// server of ours, for the answers a real server won't give: redirect
// chains, other origins, odd statuses, bodies that are not a multistatus,
// oversized and slow answers. Two receivers on different ports are two
// origins; the password may reach only the first.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "carddav/add_source.h"
#include "carddav/dav_client.h"
#include "carddav/sources.h"
#include "carddav/sync.h"
#include "carddav_fixture.h"
#include "core/base64.h"
#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "support/loopback_http_receiver.h"

namespace velta::carddav {
namespace {

using corvane_test::LoopbackHttpReceiver;
using corvane_test::ReceivedRequest;
using corvane_test::ScriptedReply;
using testing::BookRow;
using testing::CardDavFixture;

// Makes message texts comparable for the length of a test. The member initialiser reads the old
// language before the constructor body changes it, and the destructor puts it back even when an
// ASSERT leaves the test early.
struct English {
    UiLanguage before = ui_language();
    English() { set_ui_language(UiLanguage::English); }
    ~English() { set_ui_language(before); }
};

// Answers by method and target ("REPORT /b/"), else by target; anything unscripted is a 404.
class Script {
public:
    // A later reply for the same target replaces the earlier one; several tests rely on this to
    // change a server's behaviour halfway. The lock keeps the map whole if a receiver is answering
    // meanwhile.
    void on(const std::string& target, ScriptedReply reply) {
        std::lock_guard lock(mu_);
        replies_[target] = std::move(reply);
    }
    // The returned function holds a pointer to this script, so the script must outlive the
    // receiver using it. The key with the method is tried first: with both "REPORT /card/" and
    // "/card/" scripted, a PROPFIND still gets the plain entry. The reply is copied while the lock
    // is held.
    corvane_test::Responder responder() {
        return [this](const ReceivedRequest& r) {
            std::lock_guard lock(mu_);
            auto it = replies_.find(r.method + " " + r.target);
            if (it == replies_.end()) it = replies_.find(r.target);
            return it == replies_.end() ? ScriptedReply{404, "Not Found"} : it->second;
        };
    }

private:
    std::mutex mu_;
    std::map<std::string, ScriptedReply> replies_;
};

// The location is sent as given, so a test can pass a path for the same server or a full address
// for the other one.
ScriptedReply redirect(const std::string& location, int status = 301) {
    return {status, "Moved", {{"Location", location}}};
}
// Declares the prefixes d: and c: that the fragments from response(), book_type() and cards() use
// without declaring them.
ScriptedReply multistatus(const std::string& inner) {
    return {207, "Multi-Status", {{"Content-Type", "application/xml; charset=utf-8"}},
            R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" +
                inner + "</d:multistatus>"};
}
// Both arguments go into the XML unescaped, so they must already be valid there. Empty props give
// a response that exists but offers nothing, which the discovery failures use.
std::string response(const std::string& href, const std::string& props) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}
std::string book_type() { return "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"; }
std::string cards(const std::string& vcards) { return "<c:address-data>" + vcards + "</c:address-data>"; }

// The length 6 covers "ann:pw" without its terminating zero, which would otherwise be encoded too.
const std::string kAuth = "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>("ann:pw"), 6));

// Member order matters. The scripts are built before the receivers that call into them and are
// destroyed after them, and the addresses need ports that exist only once the receivers are
// constructed.
struct Servers : CardDavFixture {
    Script script_a, script_b;
    LoopbackHttpReceiver a{script_a.responder()};
    LoopbackHttpReceiver b{script_b.responder()};
    std::string url_a = "http://127.0.0.1:" + std::to_string(a.port());
    // The host name differs from A's as well as the port. A's numeric host is also what the labels
    // in the discovery test show.
    std::string url_b = "http://localhost:" + std::to_string(b.port());

    // Sends one PROPFIND of depth 0 through the client alone, without discovery or storage, so a
    // test sees just the redirect, status and limit handling.
    Result<DavAnswer> request(const std::string& path, DavLimits limits = {}) {
        const CardDavEnv e = env(limits);
        auto client = carddav_client(e.http, "ann", "pw", limits);
        EXPECT_TRUE(client.ok());
        return run(dav_request(*client, "PROPFIND", url_a + path, "0", "<x/>"));
    }
    // Runs the whole way in: discovery, storing the source with its password, and the first
    // synchronisation.
    Result<Source> add(const std::string& url) {
        const CardDavEnv e = env();
        return run(add_carddav_source(e, NewSource{url, "ann", std::string("pw"), std::nullopt}));
    }
    // Every request B received carried no credentials.
    void expect_b_unauthorised() {
        // Header names are looked up in lower case. The loop also passes when B was never asked,
        // so callers check the number of requests separately.
        for (const auto& r : b.requests()) EXPECT_EQ(r.headers.count("authorization"), 0u) << r.target;
    }
};

TEST(ScriptedDav, FollowsFiveRedirectsAndRefusesTheSixth) {
    English english;
    Servers s;
    // Links /r0 to /r1 and so on up to /r5 to /r6. The next line then turns /r5 into a real
    // answer, which leaves five redirects and six requests.
    for (int i = 0; i < 6; ++i) s.script_a.on("/r" + std::to_string(i), redirect("/r" + std::to_string(i + 1)));
    s.script_a.on("/r5", multistatus(""));
    auto five = s.request("/r0");
    ASSERT_TRUE(five.ok()) << five.error().text();
    // The final address is absolute although the Location headers held bare paths: each is
    // resolved against the server that sent it.
    EXPECT_EQ(five->final_url, s.url_a + "/r5");
    const auto sent = s.a.requests();
    ASSERT_EQ(sent.size(), 6u);
    // Every attempt repeats the method, headers and body, with the password on its own origin.
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "PROPFIND");
        EXPECT_EQ(r.headers.at("depth"), "0");
        EXPECT_EQ(r.headers.at("content-type"), "application/xml; charset=utf-8");
        EXPECT_EQ(r.headers.at("authorization"), kAuth);
        EXPECT_EQ(r.body, "<x/>");
    }

    // With /r5 redirecting again, the chain needs a sixth hop. The second run adds the requests
    // for /r0 to /r5 to the six already recorded, hence 12 below.
    s.script_a.on("/r5", redirect("/r6"));
    auto six = s.request("/r0");
    ASSERT_FALSE(six.ok());
    EXPECT_EQ(six.error().text(), "too many redirects");
    EXPECT_EQ(s.a.requests().size(), 12u);  // no seventh request
}

// Two ways to have no usable destination: a 3xx status without a Location header, and a Location
// holding a control character. The hex escape ends before the "p", which is not a hex digit.
TEST(ScriptedDav, RedirectFaults) {
    English english;
    Servers s;
    s.script_a.on("/304", ScriptedReply{304, "Not Modified"});
    s.script_a.on("/ctl", redirect("/next\x01path"));
    for (const char* path : {"/304", "/ctl"}) {
        auto r = s.request(path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().text(), "redirect without a destination") << path;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
    }
}

TEST(ScriptedDav, CrossOriginRedirectCarriesNoPassword) {
    English english;
    Servers s;
    // A 307 to a full address on B. The request may be repeated there, but without the
    // Authorization header that A received.
    s.script_a.on("/book/", redirect(s.url_b + "/elsewhere/", 307));
    s.script_b.on("/elsewhere/", ScriptedReply{401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=x"}}});
    auto r = s.request("/book/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid: username or password rejected by the contacts server");
    // Exactly one request shows that the redirect was followed, so the check below has something
    // to look at, and that B's Basic challenge did not lead to a second try with the password.
    ASSERT_EQ(s.b.requests().size(), 1u);
    s.expect_b_unauthorised();
    EXPECT_EQ(s.a.requests().at(0).headers.at("authorization"), kAuth);
}

// The text is built from the status code and not from the phrase the server sent: a 500 reads
// "Internal Server Error" whatever the reply called it, and 599, which has no standard phrase,
// gets a placeholder.
TEST(ScriptedDav, StatusesBecomeTheirMessages) {
    English english;
    Servers s;
    struct Case {
        int status;
        const char* text;
        AppError::Kind kind;
    };
    const Case cases[] = {
        {401, "invalid: username or password rejected by the contacts server", AppError::Kind::Invalid},
        {403, "invalid: username or password rejected by the contacts server", AppError::Kind::Invalid},
        {404, "invalid: no address book at this address", AppError::Kind::Invalid},
        {500, "contacts server: response 500 Internal Server Error", AppError::Kind::Message},
        {599, "contacts server: response 599 <unknown status code>", AppError::Kind::Message},
    };
    for (const Case& c : cases) {
        s.script_a.on("/s", ScriptedReply{c.status, "Whatever The Server Says"});
        auto r = s.request("/s");
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(r.error().kind(), c.kind) << c.status;
    }
    // /s still answers 599 from the last case. The guard at the top restores the language saved on
    // entry, so this change needs no undoing here.
    set_ui_language(UiLanguage::German);
    auto german = s.request("/s");
    EXPECT_EQ(german.error().text(), "Kontaktserver: Antwort 599 <unknown status code>");
}

TEST(ScriptedDav, AnswersOverTheCapOrTooSlowAreUnreachable) {
    English english;
    Servers s;
    s.script_a.on("/big", ScriptedReply{207, "Multi-Status", {}, std::string(4096, 'x')});
    s.script_a.on("/slow", ScriptedReply{207, "Multi-Status", {}, "<a/>", std::chrono::milliseconds(3000)});
    s.script_a.on("/bad-utf8", ScriptedReply{207, "Multi-Status", {}, "caf\xe9"});
    // 400 milliseconds and 1024 bytes: the 4096-byte body breaks the size limit and the
    // 3000-millisecond delay the time limit. Both end in the same "unreachable" message as a
    // failed connection would suggest to the user.
    const DavLimits small{std::chrono::milliseconds(400), 1024};
    auto big = s.request("/big", small);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text().rfind("contacts server unreachable: ", 0), 0u) << big.error().text();
    auto lossy = s.request("/bad-utf8", small);
    ASSERT_TRUE(lossy.ok()) << lossy.error().text();
    // The lone byte E9 is not valid UTF-8. It is replaced by U+FFFD, three bytes in UTF-8, and the
    // answer is still accepted.
    EXPECT_EQ(lossy->body, "caf\xef\xbf\xbd");
    // Last: the receiver serves one connection at a time and sleeps through this one.
    auto slow = s.request("/slow", small);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().text().rfind("contacts server unreachable: ", 0), 0u) << slow.error().text();
}

// Walks the full chain: the start address names the principal, the principal names the home set,
// the home set lists the books, and each book found is then read with a REPORT.
TEST(ScriptedDav, DiscoversFromPrincipalToBooks) {
    English english;
    Servers s;
    s.script_a.on("/", multistatus(response("/", "<d:current-user-principal><d:href>/p/ann/</d:href></d:current-user-principal>")));
    s.script_a.on("/p/ann/", multistatus(response("/p/ann/", "<c:addressbook-home-set><d:href>/h/ann/</d:href></c:addressbook-home-set>")));
    // The home folder lists itself first, as a collection without the address book type, and must
    // be left out. "family/" is relative and resolves against the folder to /h/ann/family/.
    s.script_a.on("/h/ann/", multistatus(response("/h/ann/", "<d:resourcetype><d:collection/></d:resourcetype>") +
                                         response("/h/ann/work/", book_type() + "<d:displayname>Work</d:displayname>") +
                                         response("family/", book_type())));
    s.script_a.on("/h/ann/work/", multistatus(response("/h/ann/work/a.vcf", cards("EMAIL:w@x.org\nFN:W"))));
    s.script_a.on("/h/ann/family/", multistatus(""));
    auto added = s.add(s.url_a + "/");
    ASSERT_TRUE(added.ok()) << added.error().text();
    EXPECT_EQ(added->label, "127.0.0.1");  // two books: the host alone
    EXPECT_EQ(added->books, (std::vector<std::string>{s.url_a + "/h/ann/work/", s.url_a + "/h/ann/family/"}));
    // The sum over both books: one address from work and none from family.
    EXPECT_EQ(added->last_count, 1u);
    EXPECT_EQ(added->last_error, std::nullopt);
    const auto sent = s.a.requests();
    // Three PROPFINDs for discovery and two REPORTs, one for each book.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].body, kPrincipalBody);
    EXPECT_EQ(sent[1].body, kHomeSetBody);
    EXPECT_EQ(sent[2].body, kBooksBody);
    // Depth 1 asks for the folder's children too; with depth 0 the books would not be listed.
    EXPECT_EQ(sent[2].headers.at("depth"), "1");
    EXPECT_EQ(sent[3].method, "REPORT");
    EXPECT_EQ(sent[3].body, kReportBody);
    // The source's own password is kept under "carddav-" followed by its id, the same key that
    // synchronisation and removal use.
    auto password = s.store->get(kCredentialService, "carddav-" + added->id);
    EXPECT_EQ(password.value(), std::optional<std::string>("pw"));
    EXPECT_EQ(added->id.size(), 12u);

    // An address that is itself a book: one request, named label.
    Servers t;
    // The first answer already has the address book type, so principal and home set are skipped
    // and the REPORT follows at once. With a single book, the label is its display name with the
    // host in brackets.
    t.script_a.on("/card/", multistatus(response("/card/", book_type() + "<d:displayname>Team</d:displayname>")));
    auto single = t.add(t.url_a + "/card/");
    ASSERT_TRUE(single.ok()) << single.error().text();
    EXPECT_EQ(single->label, "Team (127.0.0.1)");
    EXPECT_EQ(single->books, std::vector<std::string>{t.url_a + "/card/"});
    EXPECT_EQ(t.a.requests().at(0).method, "PROPFIND");
    EXPECT_EQ(t.a.requests().at(1).method, "REPORT");

    // The same server again is a second source; a failing first REPORT still stores it.
    t.script_a.on("REPORT /card/", ScriptedReply{500, "Oops"});
    auto again = t.add(t.url_a + "/card/");
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_NE(again->id, single->id);
    EXPECT_EQ(again->last_error, "contacts server: response 500 Internal Server Error");
    // No count, since this source has never been read successfully, yet the time of the attempt is
    // recorded.
    EXPECT_EQ(again->last_count, std::nullopt);
    EXPECT_TRUE(again->last_sync.has_value());
    const auto stored = read_carddav_sources(*t.db);
    ASSERT_EQ(stored.size(), 2u);
    // The new source is appended after the first, and the returned value already includes the
    // outcome of the first synchronisation.
    EXPECT_EQ(stored[1], *again);
}

TEST(ScriptedDav, DiscoveryFailuresStoreNothing) {
    English english;
    Servers s;
    const std::string principal = response("/", "<d:current-user-principal><d:href>/p/</d:href></d:current-user-principal>");
    const std::string home = response("/p/", "<c:addressbook-home-set><d:href>/h/</d:href></c:addressbook-home-set>");
    struct Case {
        const char* name;
        std::map<std::string, ScriptedReply> script;
        std::string error;
    };
    // The first three cases break off one step later each: at the principal, at the home set, then
    // at the book list. The other two fail on the very first answer.
    const std::vector<Case> cases = {
        {"no principal", {{"/", multistatus(response("/", ""))}},
         "invalid: this server does not offer an address book (CardDAV)"},
        {"no home set", {{"/", multistatus(principal)}, {"/p/", multistatus(response("/p/", ""))}},
         "invalid: no address book folder for this username"},
        {"no book", {{"/", multistatus(principal)}, {"/p/", multistatus(home)}, {"/h/", multistatus(response("/h/", ""))}},
         "invalid: no address book for this username"},
        {"not xml", {{"/", ScriptedReply{207, "Multi-Status", {}, "<html>oops"}}},
         "unreadable response from the contacts server: "},
        {"wrong password", {{"/", ScriptedReply{401, "Unauthorized"}}},
         "invalid: username or password rejected by the contacts server"},
    };
    for (const Case& c : cases) {
        // The script is shared, so replies from earlier cases stay in place. Each case sets "/"
        // anew, and the targets it depends on with it, so a leftover /p/ or /h/ does not change
        // its result.
        for (const auto& [target, reply] : c.script) s.script_a.on(target, reply);
        auto added = s.add(s.url_a + "/");
        ASSERT_FALSE(added.ok()) << c.name;
        // Compares the start only, because the text for unreadable XML continues with a detail.
        EXPECT_EQ(added.error().text().rfind(c.error, 0), 0u) << c.name << ": " << added.error().text();
    }
    EXPECT_EQ(s.stored_setting(), "<absent>");

    // Refused before any request is sent.
    for (auto [password, username, text] : {std::tuple{"", "ann", "invalid: enter the contacts server password"},
                                            std::tuple{"pw", "   ", "invalid: enter the contacts server username"}}) {
        const CardDavEnv e = s.env();
        // The cases above have already sent requests to A, so the count is compared before and
        // after instead of with zero.
        const std::size_t before = s.a.requests().size();
        auto refused = s.run(add_carddav_source(e, NewSource{s.url_a + "/", username, std::string(password), std::nullopt}));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(), text);
        EXPECT_EQ(s.a.requests().size(), before);
    }
}

TEST(ScriptedDav, DiscoveryPointingElsewhereIsRefused) {
    English english;
    struct Case {
        const char* name;
        bool book_on_b;  // else: principal or home set on B
        std::string (*where)(const std::string& b);
    };
    const Case cases[] = {
        {"principal on another port", false, [](const std::string& b) { return "principal:" + b + "/p/"; }},
        {"principal on plain http elsewhere", false, [](const std::string&) { return std::string("principal:http://evil.example/p/"); }},
        {"home set on another port", false, [](const std::string& b) { return "home:" + b + "/h/"; }},
        {"a book on another port", true, [](const std::string& b) { return "book:" + b + "/h/book/"; }},
        {"final address after a redirect", false, [](const std::string& b) { return "redirect:" + b + "/"; }},
    };
    for (const Case& c : cases) {
        // New servers for each case, so the stored setting and B's request count start from
        // nothing.
        Servers s;
        const std::string place = c.where(s.url_b);
        const std::string kind = place.substr(0, place.find(':'));
        const std::string target = place.substr(place.find(':') + 1);
        // Only the step named by the case leads away; the others keep their paths on A, so
        // discovery gets exactly as far as that step.
        const std::string p = kind == "principal" ? target : "/p/";
        const std::string h = kind == "home" ? target : "/h/";
        if (kind == "redirect") s.script_a.on("/", redirect(target));
        else s.script_a.on("/", multistatus(response("/", "<d:current-user-principal><d:href>" + p + "</d:href></d:current-user-principal>")));
        s.script_a.on("/p/", multistatus(response("/p/", "<c:addressbook-home-set><d:href>" + h + "</d:href></c:addressbook-home-set>")));
        s.script_a.on("/h/", multistatus(response(kind == "book" ? target : "/h/mine/", book_type())));
        // Whatever B is asked, it answers as if it were the server.
        s.script_b.on("/", multistatus(response("/", book_type())));
        s.script_b.on("/p/", multistatus(response("/p/", "<c:addressbook-home-set><d:href>/h/</d:href></c:addressbook-home-set>")));
        s.script_b.on("/h/", multistatus(response("/h/x/", book_type())));
        auto added = s.add(s.url_a + "/");
        ASSERT_FALSE(added.ok()) << c.name;
        EXPECT_EQ(added.error().kind(), AppError::Kind::Invalid) << c.name;
        EXPECT_EQ(added.error().text().rfind("invalid: the contacts server points to another server: ", 0), 0u)
            << c.name << ": " << added.error().text();
        EXPECT_EQ(s.stored_setting(), "<absent>") << c.name;
        s.expect_b_unauthorised();
        // A redirect is followed before the final address can be compared, so B sees that one
        // request, without a password. An address found inside an answer is refused before
        // anything is sent to it.
        EXPECT_EQ(s.b.requests().size(), kind == "redirect" ? 1u : 0u) << c.name;
    }
}

// A source with two books already stored along with its password, so the tests start at the REPORT
// without going through discovery.
struct SyncCase : Servers {
    Source stored;

    SyncCase() {
        stored.id = "0123456789ab";
        stored.label = "x";
        stored.url = url_a + "/";
        stored.username = "ann";
        stored.books = {url_a + "/b1/", url_a + "/b2/"};
        EXPECT_TRUE(store->set(kCredentialService, "carddav-0123456789ab", "pw").ok());
        EXPECT_TRUE(write_carddav_sources(*db, {stored}).ok());
    }
    // Synchronises a copy, so `stored` keeps its old state and a test that wants to build on the
    // result must assign it back. The list is read again afterwards and must still hold one
    // source: the outcome updates the entry and does not add another.
    Source sync(DavLimits limits = {}) {
        const CardDavEnv e = env(limits);
        Source s = stored;
        run(sync_source(e, s));
        auto list = read_carddav_sources(*db);
        EXPECT_EQ(list.size(), 1u);
        // The size check above does not stop the test, so the access needs its own guard.
        if (!list.empty()) {
            EXPECT_EQ(list[0], s);  // the caller sees what was stored
        }
        return s;
    }
};

TEST(ScriptedDav, SyncPairsEveryAddressWithItsOwnCard) {
    SyncCase s;
    // Two cards in a single address-data value, with the name before the address in one and after
    // it in the other.
    const std::string two_cards =
        "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@x.org\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEMAIL:Bob@x.org\r\nFN:Bob\r\nEND:VCARD\r\n";
    s.script_a.on("/b1/", multistatus(response("/b1/ab.vcf", cards(two_cards))));
    s.script_a.on("/b2/", multistatus(response("/b2/c.vcf", cards("EMAIL:carl@x.org"))));
    Source done = s.sync();
    EXPECT_EQ(done.last_count, 3u);
    EXPECT_EQ(done.last_error, std::nullopt);
    EXPECT_TRUE(done.last_sync.has_value());
    const std::vector<BookRow> want = {{"ann@x.org", "Ann", "carddav:0123456789ab"},
                                       {"bob@x.org", "Bob", "carddav:0123456789ab"},
                                       {"carl@x.org", "NULL", "carddav:0123456789ab"}};
    EXPECT_EQ(s.rows(), want);
}

TEST(ScriptedDav, AFailedSyncKeepsThePreviousBook) {
    English english;
    SyncCase s;
    s.script_a.on("/b1/", multistatus(response("/b1/a.vcf", cards("EMAIL:ann@x.org\nFN:Ann"))));
    s.script_a.on("/b2/", multistatus(""));
    Source first = s.sync();
    ASSERT_EQ(first.last_count, 1u);
    // Carries the successful result into the later runs, which is where the count of 1 expected
    // after each failure comes from.
    s.stored = first;
    const auto before = s.rows();

    struct Case {
        const char* name;
        ScriptedReply b2;
        std::string error;
    };
    const Case cases[] = {
        {"doctype", ScriptedReply{207, "Multi-Status", {}, R"(<!DOCTYPE x [<!ENTITY a "aaaa">]><x>&a;</x>)"},
         "unreadable response from the contacts server: "},
        {"not xml", ScriptedReply{207, "Multi-Status", {}, "{\"json\":true}"}, "unreadable response from the contacts server: "},
        {"oversized", ScriptedReply{207, "Multi-Status", {}, std::string(8192, ' ')}, "contacts server unreachable: "},
        {"server error", ScriptedReply{503, "Unavailable"}, "contacts server: response 503 Service Unavailable"},
    };
    // The first book keeps answering properly and only the second fails. What was read from the
    // first must not replace the stored rows on its own, so the comparison covers the whole book.
    for (const Case& c : cases) {
        s.script_a.on("/b2/", c.b2);
        // The cap of 4096 bytes stops just the 8192-byte body; the other replies stay below it and
        // fail for their own reasons.
        Source failed = s.sync(DavLimits{std::chrono::milliseconds(5000), 4096});
        ASSERT_TRUE(failed.last_error.has_value()) << c.name;
        EXPECT_EQ(failed.last_error->rfind(c.error, 0), 0u) << c.name << ": " << *failed.last_error;
        EXPECT_EQ(failed.last_count, 1u) << c.name;
        EXPECT_EQ(s.rows(), before) << c.name;
    }
}

TEST(ScriptedDav, SyncRefusesStoredBooksOffTheSourceOrigin) {
    English english;
    SyncCase s;
    // Puts a foreign address straight into the stored list, past the checks made during discovery,
    // so synchronisation has to compare origins itself.
    s.stored.books = {s.url_a + "/b1/", s.url_b + "/stolen/"};
    ASSERT_TRUE(write_carddav_sources(*s.db, {s.stored}).ok());
    s.script_a.on("/b1/", multistatus(""));
    // B would answer with a valid, empty result, so the error can come only from the origin check.
    s.script_b.on("/stolen/", multistatus(""));
    Source done = s.sync();
    ASSERT_TRUE(done.last_error.has_value());
    EXPECT_EQ(done.last_error->rfind("invalid: the contacts server points to another server: ", 0), 0u) << *done.last_error;
    EXPECT_TRUE(s.b.requests().empty());
}

TEST(ScriptedDav, SourceWithoutBooksOrPassword) {
    English english;
    SyncCase s;
    // Plants a row marked with this source's id, to show whether each of the two runs below keeps
    // it or clears it.
    s.exec("INSERT INTO contacts (email, book_name, books, shareable) VALUES ('old@x.org', 'Old', 'carddav:0123456789ab', 1)");
    // A missing password fails before any request and leaves the book.
    ASSERT_TRUE(s.store->remove(kCredentialService, "carddav-0123456789ab").ok());
    Source missing = s.sync();
    EXPECT_EQ(missing.last_error, "password missing for carddav-0123456789ab");
    EXPECT_TRUE(s.a.requests().empty());
    EXPECT_EQ(s.rows().size(), 1u);
    // No books and a password: nothing asked, the book emptied, success with 0.
    ASSERT_TRUE(s.store->set(kCredentialService, "carddav-0123456789ab", "pw").ok());
    s.stored.books.clear();
    ASSERT_TRUE(write_carddav_sources(*s.db, {s.stored}).ok());
    Source empty = s.sync();
    // Zero and not an absent count, because this run succeeded; the planted row is gone as a
    // result.
    EXPECT_EQ(empty.last_count, 0u);
    EXPECT_EQ(empty.last_error, std::nullopt);
    EXPECT_TRUE(s.a.requests().empty());
    EXPECT_TRUE(s.rows().empty());
}

// Remembers which entries are live, to see that none is left behind.
class RecordingStore final : public CredentialStore {
public:
    // Reading does not touch the set of live entries, so it takes no lock here.
    Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
        return inner_.get(service, user);
    }
    Result<> set(std::string_view service, std::string_view user, std::string_view secret) override {
        std::lock_guard lock(mu_);
        // Entries are noted by user alone, without the service. That is enough here, as the
        // sources' passwords are told apart by their "carddav-" keys.
        live_.insert(std::string(user));
        return inner_.set(service, user, secret);
    }
    Result<> remove(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mu_);
        live_.erase(std::string(user));
        return inner_.remove(service, user);
    }
    std::set<std::string> live() {
        std::lock_guard lock(mu_);
        return live_;
    }

private:
    std::mutex mu_;
    std::set<std::string> live_;
    MemoryCredentialStore inner_;
};

TEST(ScriptedDav, AFailedSaveTakesTheNewCredentialAlong) {
    English english;
    Servers s;
    auto recording = std::make_shared<RecordingStore>();
    // Replaced before add() builds its environment, so the password goes through the recording
    // store.
    s.store = recording;
    s.script_a.on("/card/", multistatus(response("/card/", book_type())));
    // Aborts the insert for this one key, so discovery runs normally and saving the source list is
    // what fails. The text given to RAISE must come back in the error.
    s.exec("CREATE TRIGGER no_sources BEFORE INSERT ON vltr_settings WHEN NEW.key = 'carddav_sources' "
           "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    auto added = s.add(s.url_a + "/card/");
    ASSERT_FALSE(added.ok());
    EXPECT_NE(added.error().text().find("disk says no"), std::string::npos) << added.error().text();
    EXPECT_TRUE(recording->live().empty());
    EXPECT_EQ(s.a.requests().size(), 1u);  // refused after discovery, before any synchronisation
}

TEST(ScriptedDav, AccountPasswordServesTiedSources) {
    English english;
    Servers s;
    s.script_a.on("/card/", multistatus(response("/card/", book_type())));
    Account account;
    account.id = "acct-1";
    account.email = "ann@example.org";
    ASSERT_TRUE(storage::db_upsert_account(*s.db, account).ok());
    // An account's password is stored under the plain account id, without the "carddav-" prefix.
    ASSERT_TRUE(s.store->set(kCredentialService, "acct-1", "pw").ok());
    // An account whose row is gone while its entry is still there.
    ASSERT_TRUE(s.store->set(kCredentialService, "acct-2", "left-behind").ok());
    const CardDavEnv e = s.env();
    // Tied to an account, the source takes that account's password and disregards the one passed
    // in. The user name is still the caller's, with the blanks around it trimmed.
    auto added = s.run(add_carddav_source(e, NewSource{s.url_a + "/card/", " ann ", std::string("ignored"), "acct-1"}));
    ASSERT_TRUE(added.ok()) << added.error().text();
    EXPECT_EQ(added->account_id, "acct-1");
    EXPECT_EQ(added->username, "ann");
    EXPECT_EQ(s.a.requests().at(0).headers.at("authorization"), kAuth);  // the account's password, not the argument
    // No second copy of the password is stored under the source's own key.
    EXPECT_EQ(s.store->get(kCredentialService, "carddav-" + added->id).value(), std::nullopt);

    // The entry for acct-2 exists, but without an account row it is not used and the password
    // counts as missing.
    auto missing = s.run(add_carddav_source(e, NewSource{s.url_a + "/card/", "ann", std::nullopt, "acct-2"}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "password missing for acct-2");

    // Removing it leaves the account's password alone.
    ASSERT_TRUE(s.run(remove_carddav_source(e, added->id)).ok());
    EXPECT_EQ(s.store->get(kCredentialService, "acct-1").value(), std::optional<std::string>("pw"));
    // Empty after one removal, which also shows that the refused acct-2 source was never stored.
    EXPECT_TRUE(read_carddav_sources(*s.db).empty());
}

}  // namespace
}  // namespace velta::carddav
