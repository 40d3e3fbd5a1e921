// Checks that need the real window: link clicks from a mail frame reach the
// page as "mail-link" events while every other navigation away stays cancelled;
// the Autocrypt key import into a throwaway GnuPG home; and the web view's
// context menu, which keeps only the entries that edit text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "records/account.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_writes.h"
#include "support/gpg_homes.h"
#include "support/loopback_http_receiver.h"
#include "support/page_actions.h"
#include "support/window_database.h"
#include "support/window_suite.h"
#include "support/x_input.h"

using corvane_test::GpgHomes;
using nlohmann::json;

namespace window_checks_e2e {
namespace {

// The initialiser calls window_bus() during static initialisation, ahead of the set-up of any
// suite below.
auto* const kBus = corvane_test::window_bus();

// The upper bound for waits on events and log lines that come from the running window. Two waits
// use their own: right_click() gives its element 60 seconds to appear, and the check that the
// loopback server stayed untouched takes 300 milliseconds.
constexpr auto kWait = std::chrono::milliseconds(15000);

// ---------------------------------------------------------------- mail links

struct LinksTag {};

// Both tests share one window, one page and one growing list, window.__mailLinks. The first test
// expects that list to be empty at its start, so it has to run before anything else that sends a
// link event. The second reloads the page, which drops the listener and the list with it; a test
// added after it would have to register the listener again before calling received().
class WindowLinksE2e : public corvane_test::WindowSuite<LinksTag> {
protected:
    // Listens on a loopback port that forbidden links point to, so a navigation that slipped
    // through would show up as a real request and not just as a missing log line.
    static inline std::unique_ptr<corvane_test::LoopbackHttpReceiver> web;

    // The receiver starts before the window, so its port is there for the tests to build URLs
    // from. Without a window there is no page to prepare, and the function leaves early.
    static void SetUpTestSuite() {
        web = std::make_unique<corvane_test::LoopbackHttpReceiver>();
        start_window("window_links_e2e");
        if (!window) return;
        // Without the listener the tests would wait for events that can't arrive. Whatever is
        // thrown here therefore becomes the suite's failure text, and the window is dropped.
        try {
            // Every "mail-link" event the page receives, in order.
            json listening = session().execute_async(R"JS(
              const done = arguments[arguments.length - 1];
              const S = window.__CORVANE_SHELL__;
              window.__mailLinks = [];
              const handler = S.transformCallback(e => window.__mailLinks.push(e.payload));
              S.invoke("plugin:event|listen", { event: "mail-link", target: { kind: "Any" }, handler })
                .then(id => done({ id }), e => done({ error: String(e) }));
            )JS");
            // The script calls done() on both outcomes, with an id on success and an error text
            // otherwise, so a rejected registration ends here at once with its reason in the dump
            // and doesn't run into the script timeout.
            if (!listening.contains("id")) throw std::runtime_error("no listener: " + listening.dump());
        } catch (const std::exception& e) {
            failure = e.what();
            window.reset();
        }
    }
    // The base class goes first, while the receiver still listens; the receiver is released after
    // it.
    static void TearDownTestSuite() {
        corvane_test::WindowSuite<LinksTag>::TearDownTestSuite();
        web.reset();
    }

    // A mail body as the reader shows it: a sandboxed frame without scripts.
    static void show_frame(const std::string& html) {
        // The answer comes from onload, so a caller can click as soon as this returns. The
        // previous frame is removed first, because the other helpers find the frame by its id. The
        // sandbox value allow-same-origin lets the page reach into contentDocument, while the
        // absence of allow-scripts keeps scripts of the mail from running.
        json shown = session().execute_async(R"JS(
          const done = arguments[arguments.length - 1];
          document.getElementById("mail-frame")?.remove();
          const f = document.createElement("iframe");
          f.id = "mail-frame";
          f.setAttribute("sandbox", "allow-same-origin");
          f.style.cssText = "position:fixed;left:0;top:0;width:600px;height:300px;z-index:99999;background:white";
          f.onload = () => done(true);
          f.srcdoc = arguments[0];
          document.body.appendChild(f);
        )JS", json::array({html}));
        // A fatal assertion needs a void function and returns from this helper alone; the calling
        // test carries on.
        ASSERT_EQ(shown, true);
    }
    static void click_in_frame(const std::string& id) {
        // The click is made by the page's script on the element itself, so it needs neither a
        // pointer nor a visible position. The closing return gives the driver a plain value to
        // send back.
        run(R"JS(document.getElementById("mail-frame").contentDocument.getElementById(arguments[0]).click();
                 return null;)JS",
            json::array({id}));
    }
    // The list is cumulative: it holds what arrived since the listener was registered, not just
    // since the last click.
    static json received() { return run("return window.__mailLinks;"); }
    static std::string frame_url() {
        // A frame filled through srcdoc reports about:srcdoc until it navigates. Had it moved to
        // another origin, reading href would throw in the page, so that case can't pass for an
        // unchanged frame either.
        return run("return document.getElementById('mail-frame').contentWindow.location.href;").get<std::string>();
    }
};

// Two links are well formed, one on the https host and one on the custom scheme. The four others
// each break the path in one way: an index that isn't a number, a nonce of letters outside the
// hexadecimal digits, no index at all, and one segment too many.
TEST_F(WindowLinksE2e, AClickInTheFrameBecomesOneEventAndMalformedPathsSendNothing) {
    show_frame(R"(<p><a id="host" href="https://veltalink.invalid/0a1b2c/3">host</a>
                  <a id="scheme" href="veltalink://localhost/FF/7?utm=x#top">scheme</a>
                  <a id="bad-index" href="https://veltalink.invalid/0a1b2c/x3">bad</a>
                  <a id="bad-nonce" href="https://veltalink.invalid/zz/1">bad</a>
                  <a id="no-index" href="veltalink://localhost/ff">bad</a>
                  <a id="extra" href="veltalink://localhost/ff/1/2">bad</a></p>)");

    // The link-host click is cancelled: the frame keeps the mail.
    click_in_frame("host");
    ASSERT_TRUE(corvane_test::wait_until([] { return received().size() == 1; }, kWait)) << window->log();
    EXPECT_EQ(frame_url(), "about:srcdoc");

    // Malformed paths on either form are refused like any other address.
    for (const char* link : {"bad-index", "bad-nonce", "no-index", "extra"}) {
        // The href property gives the address as the browser resolved it, which is the text the
        // log line carries; the raw attribute could be spelled differently.
        const std::string url = run("return document.getElementById('mail-frame').contentDocument"
                                    ".getElementById(arguments[0]).href;",
                                    json::array({link}));
        click_in_frame(link);
        // The log line shows that the click was handled. Looking at the frame before it appears
        // would prove nothing, since the navigation might still be pending.
        EXPECT_TRUE(corvane_test::wait_until([&] { return window->log_contains("navigation refusée : " + url); }, kWait))
            << url;
        EXPECT_EQ(frame_url(), "about:srcdoc") << url;
    }
    // A good click on the scheme, last: had a malformed one sent anything, it
    // would stand between the two.
    click_in_frame("scheme");
    // The wait accepts more than two events, so a surplus one ends it as well and is then reported
    // by the exact comparison below.
    ASSERT_TRUE(corvane_test::wait_until([] { return received().size() >= 2; }, kWait)) << window->log();
    // Events go out before a later answer: a duplicate would be in by now.
    ASSERT_EQ(window->invoke("test_ping")["value"], "pong");
    EXPECT_EQ(received(), json::array({{{"nonce", "0a1b2c"}, {"index", 3}}, {{"nonce", "FF"}, {"index", 7}}}));
    EXPECT_EQ(frame_url(), "about:srcdoc");
}

// Which layer stops a navigation varies (the page's frame policy, WebKit's own
// rule on local files, the shell's guard); each leaves its line in the log.
std::size_t refusals(const std::string& log, const std::string& url) {
    std::size_t n = 0;
    for (const std::string& line : {"navigation refusée : " + url + "\n", "Refused to load " + url + " ",
                                    "Not allowed to load local resource: " + url + "\n"})
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

// For each address the test takes the number of refusals, clicks, and waits for that number to
// grow. It does so first inside the mail frame and then for the page itself.
TEST_F(WindowLinksE2e, EveryOtherNavigationIsCancelled) {
    const std::string port = std::to_string(web->port());
    // The first address has a well-formed path on a foreign host, and the last has the link host
    // but plain http, so neither path nor host alone is enough. The two loopback addresses would
    // reach the receiver if they were let through.
    const std::vector<std::string> urls = {"https://example.org/0a1b2c/3", "file:///etc/passwd",
                                           "http://127.0.0.1:" + port + "/probe", "http://localhost:" + port + "/probe",
                                           "http://veltalink.invalid/0a1b2c/3"};
    // The list may still hold the events of the test above, so the check is that it doesn't grow,
    // not that it is empty.
    const std::size_t before = received().size();
    for (const auto& url : urls) {
        show_frame("<a id=\"out\" href=\"" + url + "\">out</a>");
        const std::size_t seen = refusals(window->log(), url);
        click_in_frame("out");
        EXPECT_TRUE(corvane_test::wait_until([&] { return refusals(window->log(), url) > seen; }, kWait)) << url;
        EXPECT_EQ(frame_url(), "about:srcdoc") << url;
    }
    EXPECT_EQ(received().size(), before);

    // The page itself, where no frame policy applies.
    for (const std::string& url : {std::string("file:///etc/passwd"), "http://127.0.0.1:" + port + "/top"}) {
        // Taken before the navigation starts; a refusal logged in between would otherwise be
        // counted as already seen and the wait would run out.
        const std::size_t seen = refusals(window->log(), url);
        run("window.location.href = arguments[0]; return null;", json::array({url}));
        EXPECT_TRUE(corvane_test::wait_until([&] { return refusals(window->log(), url) > seen; }, kWait)) << url;
        EXPECT_EQ(session().get("/url"), "corvane://localhost/");
        // The driver keeps waiting for the refused navigation; a fresh load ends that.
        window->load();
    }
    // Stands at the end so that it covers the frame's two /probe links and the page's /top
    // together. The short wait gives a late request time to show up.
    EXPECT_FALSE(web->wait_for(1, std::chrono::milliseconds(300))) << "the loopback server was reached";
    EXPECT_EQ(window->invoke("test_ping")["value"], "pong");
}

// ------------------------------------------------------ Autocrypt key import

using Bytes = std::vector<std::uint8_t>;

// The folded form a header carries: base64 broken into lines.
std::string folded_b64(const Bytes& key) {
    // A text of 200 characters becomes pieces of 76, 76 and 48, each followed by CRLF and a space,
    // the last one too. A reader of the header value has to skip that white space before decoding.
    const std::string flat = velta::base64_encode(key);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n ";
    return out;
}

// DKIM and DMARC pass for example.org in each result built here, and only the writer's name
// varies. A refusal of mail 7 can therefore come from nothing but that name.
velta::AuthResults written_by(const std::string& authserv) {
    velta::AuthResults r;
    r.authserv_id = authserv;
    r.dkim = "pass";
    r.dmarc = "pass";
    r.dmarc_from = "example.org";
    return r;
}

// Used as a type only: it makes WindowSuite<AutocryptTag> a class of its own, with static members
// apart from those of the other suites.
struct AutocryptTag {};

// The tests share one key home and build on its state. The refusal test expects no key in it, so
// it has to run before the import test, which leaves keys behind.
class WindowAutocryptE2e : public corvane_test::WindowSuite<AutocryptTag> {
protected:
    static inline std::string home;  // the window's GNUPGHOME
    static inline std::string new_fpr;

    // One cached mail. The sender and the address named in the key header are separate fields so
    // that they can disagree, as in mail 5, and uid is what import() later asks for.
    struct Seeded {
        std::uint32_t uid;
        std::string from;
        std::string addr;
        Bytes key;
        std::string authserv;
    };

    static void SetUpTestSuite() {
        auto& h = GpgHomes::get();
        home = h.root + "/wc";
        // Keys left from an earlier run would break the checks for an empty home. GnuPG complains
        // about a home that others can enter, hence the mode.
        corvane_test::shell("rm -rf " + home + " && mkdir -m 700 " + home);
        // Made in a separate home, so Carol has a second key under the same address while the
        // window's home knows neither of the two.
        new_fpr = h.make_key(h.root + "/wn", "Carol New", "carol@example.org");
        const Bytes carol = h.gpg_bytes(h.side, "--export " + h.keys.carol, {});
        const Bytes carol_new = h.gpg_bytes(h.root + "/wn", "--export " + new_fpr, {});
        // The public key comes first and is the one mail 1 carries, so what gets mail 3 refused is
        // the secret part appended to it.
        Bytes with_secret = carol;
        const Bytes secret = h.gpg_bytes(h.side, "--export-secret-keys " + h.keys.carol, {});
        with_secret.insert(with_secret.end(), secret.begin(), secret.end());
        const Bytes multi = h.gpg_bytes(h.side, "--export " + h.keys.multi, {});

        // The account's provider is its IMAP host, "localhost": only results
        // that host's provider wrote count. Its watcher knocks on a closed port.
        const std::vector<Seeded> mails = {
            {1, "carol@example.org", "carol@example.org", carol, "localhost"},
            {2, "carol@example.org", "carol@example.org", carol_new, "localhost"},
            {3, "carol@example.org", "carol@example.org", with_secret, "localhost"},
            {4, "x@example.org", "x@example.org", multi, "localhost"},
            {5, "carol@example.org", "dave@example.org", carol, "localhost"},
            {6, "dave@example.org", "dave@example.org", carol, "localhost"},
            {7, "carol@example.org", "carol@example.org", carol, "mx.other.net"},
        };
        std::string seeded;
        auto seed = [&](const corvane_test::CorvaneWindow& w) {
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a;
                a.id = "ac";
                a.email = "camille@example.org";
                a.imap_host = "localhost";
                a.imap_port = 9;
                a.smtp_host = "localhost";
                a.smtp_port = 9;
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
                for (const auto& m : mails) {
                    velta::EmailDetail d;
                    d.uid = m.uid;
                    d.folder = "INBOX";
                    d.message_id = "<ac" + std::to_string(m.uid) + "@example.org>";
                    d.from = velta::EmailAddress{"Sender", m.from};
                    d.subject = "key";
                    d.body_text = "text";
                    d.meta.auth = written_by(m.authserv);
                    d.security = velta::MailSecurity{};
                    d.security->autocrypt = velta::AutocryptKey{m.addr, true, std::nullopt, folded_b64(m.key)};
                    if (auto r = velta::storage::db_upsert_cached_email(db, "ac", "INBOX", d); !r.ok())
                        seeded = r.error().text();
                }
            });
        };
        // The key home reaches the window through its environment, which is why it is created and
        // the keys are exported before this call.
        start_window("window_autocrypt_e2e", {{"GNUPGHOME", home}}, seed);
        if (!seeded.empty()) {
            failure = "seeding: " + seeded;
            window.reset();
        }
    }
    // gpg starts an agent for a home on demand, and it outlives the command. The agents are
    // stopped after the base class is done with the window; a home without one is no error, so
    // output and status are ignored.
    static void TearDownTestSuite() {
        corvane_test::WindowSuite<AutocryptTag>::TearDownTestSuite();
        for (const char* h : {"/wc", "/wn"})
            std::system(("gpgconf --homedir " + GpgHomes::get().root + h + " --kill gpg-agent 2>/dev/null").c_str());
    }

    static json import(std::uint32_t uid, const std::string& replace = {}) {
        json args = {{"accountId", "ac"}, {"folder", "INBOX"}, {"uid", uid}};
        // Leaving the argument out asks for a plain import. A fingerprint here stands for the
        // user's consent to put that key in place of the current one.
        if (!replace.empty()) args["replace"] = replace;
        return window->invoke("import_autocrypt_key", args);
    }
    // The fingerprints the window's home holds for `address`.
    static std::string held(const std::string& address) {
        // In the colon listing a "pub" line opens a key, its own "fpr" line follows, then the user
        // IDs, then the subkeys with "fpr" lines of their own. Keeping the first fingerprint after
        // each "pub" therefore gives the primary key's, and several matches are joined by spaces.
        const std::string listing = corvane_test::shell("gpg --homedir " + home +
                                                        " --batch --with-colons --list-keys 2>/dev/null || true");
        std::string out;
        std::string fpr;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            // The fingerprint is the tenth field and the ones between are empty: "fpr" and nine
            // colons make 12 characters, and 40 hexadecimal digits follow.
            if (line.starts_with("fpr:") && fpr.empty()) fpr = line.substr(12, 40);
            if (line.starts_with("pub:")) fpr.clear();
            // The angle brackets make it a whole-address match, so an address that merely ends in
            // this one doesn't count.
            if (line.starts_with("uid:") && line.find("<" + address + ">") != std::string::npos) {
                if (!out.empty()) out += " ";
                out += fpr;
            }
        }
        return out;
    }
};

json imported(const std::string& fpr) { return {{"ok", true}, {"value", {{"status", "imported"}, {"fingerprint", fpr}}}}; }
// A refusal still has ok set to true: the command worked and its value holds the verdict. The
// tests compare whole objects, so an additional field would fail them too.
json refused(const std::string& reason) { return {{"ok", true}, {"value", {{"status", "refused"}, {"reason", reason}}}}; }

TEST_F(WindowAutocryptE2e, RefusesForeignKeyDataAndResultsOfAnotherProvider) {
    struct Case {
        const char* name;
        std::uint32_t uid;
        json want;
    };
    const Case cases[] = {
        {"a secret-key packet", 3, refused("malformed")},
        {"a user ID of another address", 4, refused("addressMismatch")},
        {"the header's addr is not From", 5, refused("addressMismatch")},
        {"another sender's key", 6, refused("addressMismatch")},
        {"results of another provider", 7, refused("notAuthenticated")},
    };
    for (const auto& c : cases) EXPECT_EQ(import(c.uid), c.want) << c.name;
    // The answers alone don't show that nothing was written, so the home itself is read. Mails 5
    // and 6 carry Carol's key too, so a wrong import of either would appear under her address.
    EXPECT_EQ(held("carol@example.org"), "");
    EXPECT_EQ(held("x@example.org"), "");
    EXPECT_EQ(corvane_test::shell("gpg --homedir " + home + " --batch --with-colons --list-secret-keys 2>/dev/null || true"),
              "");
}

// Mail 1 brings the first key. Mail 2 offers another for the same address: asked plainly it
// changes nothing and returns both fingerprints, and repeated with the offered one it imports.
TEST_F(WindowAutocryptE2e, ImportsTheSendersKeyThenAsksBeforeReplacingIt) {
    const std::string carol = GpgHomes::get().keys.carol;
    EXPECT_EQ(import(1), imported(carol)) << window->log();
    EXPECT_EQ(held("carol@example.org"), carol);

    const json ask = {{"ok", true}, {"value", {{"status", "confirmReplace"}, {"current", carol}, {"offered", new_fpr}}}};
    EXPECT_EQ(import(2), ask);
    EXPECT_EQ(held("carol@example.org"), carol);
    EXPECT_EQ(import(2, new_fpr), imported(new_fpr));
    // Searches the list instead of comparing it whole, so the check holds whether or not the old
    // key stays in the home beside the new one.
    EXPECT_NE(held("carol@example.org").find(new_fpr), std::string::npos);
}

// ------------------------------------------------------------- context menu

struct MenuTag {};

class WindowMenuE2e : public corvane_test::WindowSuite<MenuTag> {
protected:
    static void SetUpTestSuite() {
        start_window("window_menu_e2e");
        // Keeps a reason that start_window() has already given; a lack of X input counts only
        // after that.
        if (skip_reason.empty()) skip_reason = corvane_test::x_input_missing();
    }

    // Right-clicks the middle-left of the element as a mouse does and answers
    // the shell's account of that menu: what WebKit offered and what was kept.
    static std::pair<std::string, std::string> right_click(const std::string& selector) {
        // The script answers null until the element exists, so the loop also waits for the first
        // view. An element at left 40, top 100 and height 30, in a window at the screen's origin,
        // gives the point (45, 115).
        json at;
        corvane_test::wait_until(
            [&] {
                at = run(R"JS(
                  const e = document.querySelector(arguments[0]);
                  if (!e) return null;
                  const r = e.getBoundingClientRect();
                  return [Math.round(window.screenX + r.left + 5), Math.round(window.screenY + r.top + r.height / 2)];
                )JS", json::array({selector}));
                return at.is_array();
            },
            std::chrono::milliseconds(60000));
        if (!at.is_array()) {
            ADD_FAILURE() << selector << " never shown";
            return {};
        }
        // The log keeps the menus of earlier clicks, so a new one is recognised by the count going
        // up.
        const std::size_t before = menus().size();
        // Button 3 is the right button in X.
        EXPECT_TRUE(corvane_test::x_click(*window, at[0], at[1], 3));
        const bool opened = corvane_test::wait_until([&] { return menus().size() > before; }, kWait);
        corvane_test::x_key(*window, "Escape");  // closes a menu left open
        if (!opened) {
            ADD_FAILURE() << "no context menu for " << selector << "\n" << window->log();
            return {};
        }
        return menus().back();
    }
    static std::vector<std::pair<std::string, std::string>> menus() {
        // The first group is the list WebKit offered, the second the list that was kept. Either
        // may be empty, and the whole log is searched again on each call.
        static const std::regex line(R"(menu contextuel : proposé \[([^\]]*)\], gardé \[([^\]]*)\])");
        std::vector<std::pair<std::string, std::string>> out;
        // The iterators point into this string, so it needs a name that outlives the loop.
        const std::string log = window->log();
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            out.emplace_back((*it)[1], (*it)[2]);
        return out;
    }
    // Compares whole names after dropping the space behind each comma: "copy, paste" holds "paste"
    // but not "past". An empty list holds nothing, so after a failed right_click() the negative
    // checks pass, and the failure recorded there is what marks the test.
    static bool has(const std::string& names, const std::string& name) {
        std::istringstream in(names);
        for (std::string n; std::getline(in >> std::ws, n, ',');)
            if (n == name) return true;
        return false;
    }
};

TEST_F(WindowMenuE2e, ThePageOffersNoNavigationAndATextFieldOffersCopyAndPaste) {
    constexpr const char* kNavigation[] = {"back", "forward", "stop", "reload"};
    // The heading of the first view: WebKit offers navigation there, and
    // none of it stays.
    const auto [page_offered, page_kept] = right_click("main[data-view=setup] h1");
    // Shows that there was something to remove; without it, the checks that navigation is gone
    // would also pass on a menu that never had it.
    EXPECT_TRUE(has(page_offered, "reload")) << page_offered;
    for (const char* nav : kNavigation) EXPECT_FALSE(has(page_kept, nav)) << page_kept;

    // The address field with its text selected.
    const char* field = "main[data-view=setup] input";
    ASSERT_TRUE(corvane_test::PageSteps(*window).type(field, "camille@example.org"));
    // Copy needs a selection to act on, so the text is selected before the menu opens.
    run("document.querySelector(arguments[0]).select(); return null;", json::array({field}));
    const auto [field_offered, field_kept] = right_click(field);
    EXPECT_TRUE(has(field_kept, "copy")) << field_kept;
    EXPECT_TRUE(has(field_kept, "paste")) << field_kept;
    for (const char* nav : kNavigation) EXPECT_FALSE(has(field_kept, nav)) << field_kept;

    // The page was not reloaded under the user: the field keeps the text.
    EXPECT_EQ(run("return document.querySelector(arguments[0]).value;", json::array({field})), "camille@example.org");
}

}  // namespace
}  // namespace window_checks_e2e
