// Browser access in the real window: the independent web client opens a
// channel on the fake relay, the user types its code (or pastes its pairing
// text) in Settings › Corvane account › Devices, compares the code and allows
// it; the client then reads a real Dovecot mailbox through the page's own
// bridge host (folders, a page, a message with its HTML made safe, an
// attachment in pieces), writes a preference, is refused a write in a
// read-only session, and hears the end when the section revokes it. A code
// the service does not know gets its sentence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "core/base64.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/db/settings.h"
#include "support/bridge_web_client.h"
#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/fake_bridge_routes.h"
#include "support/fake_maker_services.h"
#include "support/fake_relay.h"
#include "support/page_actions.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"
#include "support/patience.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace bridge_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

// Both subjects go into the seeded mails and are later looked for in what the browser receives.
constexpr const char* kPlanSubject = "Harbour plan";
constexpr const char* kNoteSubject = "Ferry note";
// Read in steps of 65536 bytes: 70000 is one full piece and a second of 4464.
constexpr std::size_t kChartsSize = 70000;  // two pieces of the browser's attachment reads

// The Browser access card's text; null while it is not drawn.
constexpr const char* kSectionText = R"(
  const h = [...document.querySelectorAll('h5')].find((x) => x.textContent.trim() === 'Browser access');
  return h && h.offsetParent !== null ? h.parentElement.innerText : null;)";
// The section's own Continue (the join form below has one too).
constexpr const char* kSubmitCode = R"(
  const field = document.getElementById('web-code');
  const b = field && field.closest('form').querySelector('button[type=submit]');
  if (!b || b.disabled) return false;
  b.click();
  return true;)";
// Scrolls the settings' own scrolling pane as a wheel does: scrollIntoView
// would also shift the dialog's clipped frame, which no person can.
constexpr const char* kCentreInPane = R"(
  const centre = (el) => {
    let pane = el.parentElement;
    while (pane && !['auto', 'scroll'].includes(getComputedStyle(pane).overflowY)) pane = pane.parentElement;
    if (!pane) return;
    const r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
    pane.scrollTop += r.top + r.height / 2 - (p.top + p.height / 2);
  };)";
// Needs centre() from kCentreInPane, so it is run with that text in front. It aims at the code
// field, or at the verification code when the field is not there; false means that neither is on
// the page, which open_section takes as a section still to be opened.
constexpr const char* kScrollToSection = R"(
  const el = document.getElementById('web-code') || document.querySelector('[data-verification-code]');
  if (!el) return false;
  centre(el);
  return true;)";
// While the view is checked at each size, the section stays in view as a
// person would keep it scrolled there.
constexpr const char* kKeepSectionInView = R"(
  window.__keepBridgeSection = () => {
    const el = document.querySelector(
        'div:has(> h5 > svg.lucide-globe) :is(#web-code, [data-verification-code], button.text-rose-700)');
    if (el) centre(el);
  };
  window.addEventListener('resize', window.__keepBridgeSection);
  window.__keepBridgeSection();
  return true;)";
// The listener was kept on window because removeEventListener needs the very same function object.
constexpr const char* kStopKeepingSection = R"(
  window.removeEventListener('resize', window.__keepBridgeSection);
  return true;)";
// offsetParent is null for an element that is not displayed, so a code that is in the page but
// hidden does not count.
constexpr const char* kVerificationCode = R"(
  const el = document.querySelector('[data-verification-code]');
  return el && el.offsetParent !== null ? el.textContent.trim() : null;)";

// A repeating run of 251 values does not line up with the pieces of 65536 bytes: the second piece
// starts with 65536 % 251 = 25, not 0. A piece served twice, or from the wrong offset, therefore
// gives different bytes.
std::string charts_bytes() {
    std::string out;
    out.reserve(kChartsSize);
    for (std::size_t i = 0; i < kChartsSize; ++i) out += static_cast<char>(i % 251);
    return out;
}

std::string wrapped_base64(const std::string& bytes) {
    const std::string b64 = velta::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string out;
    // MIME allows at most 76 characters a line in base64. 70000 bytes make 93336 characters, so
    // 1228 full lines and one of 8. The last line ends in CRLF too, which lets the closing
    // boundary follow directly.
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

// A hostile HTML body (a base, a script, an unquoted handler on a remote
// image, a javascript: link) beside an inline picture and a binary attachment.
std::string plan_mail(const std::string& to) {
    constexpr const char* kPixel =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    // Each hostile part has its counterpart in the list of strings the first test expects to be
    // gone. The cid: address must match the Content-ID of the picture below, or there is nothing
    // to turn into data. The two good links to keep are the map and that picture.
    const std::string html =
        "<html><head><base href=\"https://base.example/\"></head><body>"
        "<p>The plan for Friday</p><script>top.__bridgeMark = 1;</script>"
        "<img src=https://track.example/x.png onerror=top.__bridgeMark=2>"
        "<img src=\"cid:pier@test.local\" alt=\"pier\">"
        "<a href=\"javascript:alert(1)\">bad</a> <a href=\"https://map.example/pier\">map</a>"
        "</body></html>";
    // A mixed body holds a related one (the HTML and its picture) and then the attachment.
    // Boundaries must begin a line: the picture's base64 has no line end of its own, so one is
    // added, while wrapped_base64 already ends with one.
    return "From: Ann Example <ann@example.test>\r\nTo: " + to + "\r\nSubject: " + kPlanSubject +
           "\r\nMessage-ID: <plan@test.local>\r\nDate: Mon, 2 Nov 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\nContent-Type: multipart/related; boundary=\"inner\"\r\n\r\n"
           "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
           "--inner\r\nContent-Type: image/png\r\nContent-ID: <pier@test.local>\r\n"
           "Content-Disposition: inline; filename=\"pier.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           kPixel + "\r\n--inner--\r\n"
           "--outer\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"charts.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           wrapped_base64(charts_bytes()) + "--outer--\r\n";
}

// The web client speaks the program's own JSON type and the checks use nlohmann's; the text form
// is the bridge between them.
json to_nl(const velta::json::Value& v) { return json::parse(velta::json::to_text(v)); }

// The reverse way, for operations sent to the client. The parse result is used unchecked, which
// holds because dump() writes valid JSON.
velta::json::Value web_op(const json& op) { return *velta::json::parse(op.dump()); }

// A type of its own gives this suite its own instance of the WindowSuite template, and with it
// separate static members.
struct BridgeTag {};

// Three parties meet here: the window's page as host, the Browser as client, and the relay that
// carries the messages between them. Dovecot holds the mailbox, and the fake routes resolve a
// typed code to a channel. All are shared by the tests, so the account, the preferences and the
// open dialog carry over.
class BridgeWindowE2e : public corvane_test::WindowSuite<BridgeTag> {
protected:
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    static inline std::unique_ptr<velta::test::FakeBridgeRoutes> routes;
    static inline std::unique_ptr<velta::test::FakeRelay> relay;
    // Points to the shared server, which this suite does not own, so the teardown leaves it alone.
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    static inline velta::test::DovecotUser me;
    static inline std::string account_id;

    static void SetUpTestSuite() {
        // The routes are added to the services, so these come first. The relay gets the same
        // session token that is seeded into the settings below; with another one the page would
        // not be recognised.
        services = std::make_unique<velta::test::FakeMakerServices>();
        routes = std::make_unique<velta::test::FakeBridgeRoutes>(*services);
        relay = std::make_unique<velta::test::FakeRelay>(std::string(velta::test::kDefaultSessionToken));
        // The relay and the API's routes share one base, as they do for real.
        const std::string api = services->api_base_url();
        relay->forward_http_to(std::stoi(api.substr(api.rfind(':') + 1)));
        dovecot = &velta::test::DovecotPeer::shared();
        me = dovecot->new_user("bridge");
        dovecot->save(me, "INBOX", plan_mail(me.name));
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail("Ann Example <ann@example.test>", me.name, kNoteSubject,
                                               "<note@test.local>", "Mon, 2 Nov 2026 10:00:00 +0000",
                                               "The ferry leaves at nine."));
        // Kept outside the callback, since the outcome of the seeding is dealt with after
        // start_window has returned.
        std::string seeded;
        start_window("bridge_window_e2e", {}, [&](const CorvaneWindow& w) {
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                using velta::storage::db_set_setting;
                (void)db_set_setting(db, "api_base_url", relay_base());
                (void)db_set_setting(db, "directory_base_url", services->directory_base_url());
                (void)db_set_setting(db, "directory_session_token", std::string(velta::test::kDefaultSessionToken));
            });
        });
        settle_seeded(seeded);
        if (!window) return;
        const json account = corvane_test::loopback_imap_account(me.name, "Robin Bridge", dovecot->imaps_port());
        const json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        // A refused save ends the setup here, with the reply as the failure text and the window
        // dropped, before an id is read from a reply that has none.
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            window.reset();
            return;
        }
        account_id = saved["value"]["id"];
        // The account was saved without the page taking part, so the page starts again to be drawn
        // with it.
        restart_page();
    }
    static void TearDownTestSuite() {
        // The window is closed first, while the relay and services it talks to still exist. The
        // rest goes in reverse order of need: the relay forwards to the services, and the routes
        // were built on them.
        WindowSuite::TearDownTestSuite();
        relay.reset();
        routes.reset();
        services.reset();
    }

    // The page's policy admits plain websockets to "localhost" only, as for a
    // relay on this machine.
    static std::string relay_base() { return "http://localhost:" + std::to_string(relay->port()); }

    static corvane_test::PageSteps on() { return corvane_test::PageSteps(*window); }
    static std::string body() { return run("return document.body.innerText;").get<std::string>(); }
    // A card that is not drawn gives an empty string, so a search in it finds nothing and the
    // caller can wait on.
    static std::string section() {
        const json v = run(kSectionText);
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    static bool section_shows(const std::string& text) {
        return on().until([&] { return section().find(text) != std::string::npos; });
    }

    // Settings › Corvane account, scrolled to Browser access.
    static bool open_section() {
        static const std::string scroll = std::string(kCentreInPane) + kScrollToSection;
        // A test that ran before may have left the dialog open on this section; then the scroll
        // succeeds at once and no menu is clicked.
        if (run(scroll) == true) return true;
        if (!on().click("Settings") || !on().click("Corvane account")) return false;
        return on().act(scroll.c_str(), json::array());
    }

    // A web client with its channel open, whose code the service resolves.
    struct Browser {
        velta::test::BridgeWebClient web;
        std::string channel;
        std::string pairing;
        // Counted up for each call, so that a reply can be matched to its own question.
        int next_id = 1;

        bool open(const std::string& code) {
            // False when the client program could not be started, which the tests report with the
            // hint to run the setup script.
            if (!web.started()) return false;
            std::string url = relay->api_base();
            url.replace(0, 4, "ws");
            web.send(web_op({{"op", "open"}, {"url", url + "/v1/bridge"}}));
            auto opened = web.next("opened");
            if (!opened) return false;
            channel = opened->find("channel")->as_string();
            pairing = opened->find("pairing")->as_string();
            // Both are registered before anyone types the code: the code leads the page to the
            // channel, and the ticket issued by the relay lets it join as the host.
            routes->code(code, channel);
            routes->ticket(channel, relay->issue_ticket(channel));
            return true;
        }
        // The host is on the channel: sends the key message, answers the code the browser shows.
        std::string pair() {
            // The host appears after the code was submitted in the section, so pair() has to be
            // called after that step. On a timeout it returns words instead of a code; they fail
            // the pattern in connect() and show up in its message.
            if (!web.next("peer", std::chrono::seconds(30))) return "no peer";
            web.send(web_op({{"op", "pair"}}));
            auto paired = web.next("paired");
            return paired ? paired->find("code")->as_string() : "no pairing";
        }
        json next_message() {
            auto m = web.next("message", std::chrono::seconds(30));
            return m ? to_nl(*m->find("msg")) : json();
        }
        json call(const std::string& method, const json& params) {
            const int id = next_id++;
            web.send(web_op({{"op", "call"}, {"id", id}, {"m", method}, {"p", params}}));
            json reply = next_message();
            // The next message need not be the answer: a "bye", for one, has no id, reads as -1
            // and is returned as "lost" together with its content.
            if (reply.value("id", -1) != id) return {{"t", "lost"}, {"reply", reply}};
            return reply;
        }
        // Gives the bare result, or an object that wraps the whole reply under "unexpected". The
        // callers' checks for an array or a field then fail and print what came instead.
        json result(const std::string& method, const json& params) {
            json reply = call(method, params);
            return reply.value("t", "") == "result" ? reply["r"] : json{{"unexpected", reply}};
        }
    };

    // check_view changes the window's size, which would move the section out of sight; the resize
    // listener set before it centres the section again each time, and is removed afterwards.
    static void check_section(const std::string& view, const std::vector<corvane_test::ViewControl>& controls) {
        run(std::string(kCentreInPane) + kKeepSectionInView);
        corvane_test::check_view(*window, view, {controls, controls});
        run(kStopKeepingSection);
    }

    // Types `input` in the section and compares the codes: the browser's and the page's.
    static void connect(Browser& b, const std::string& input) {
        ASSERT_TRUE(open_section()) << body();
        ASSERT_TRUE(on().type("#web-code", input));
        ASSERT_TRUE(on().act(kSubmitCode, json::array())) << section();
        // Called after the submit, since the browser waits for the page to join the channel. The
        // code it returns is derived on the browser's side, the one read below on the page's.
        const std::string code = b.pair();
        ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}"))) << code << "; the section: " << section();
        std::string shown;
        // A timeout is not reported here: shown then stays empty and the comparison fails with the
        // section's text.
        on().until([&] {
            const json v = run(kVerificationCode);
            return v.is_string() && !(shown = v.get<std::string>()).empty();
        });
        EXPECT_EQ(shown, code) << section();
    }
};

TEST_F(BridgeWindowE2e, TheBrowserReadsTheMailboxAndIsRevokedFromTheSection) {
    Browser b;
    ASSERT_TRUE(b.open("WXYZ-2345")) << "node or tests/bridge/web_client missing: run tools/setup.sh";
    ASSERT_NO_FATAL_FAILURE(connect(b, "WXYZ-2345"));
    // Taken before Allow is clicked, while the code and the three answers are still on show.
    check_section("browser-access-verifying",
                  {{"the verification code", "[data-verification-code]"},
                   {"Allow", "[data-verification-code] ~ div button.btn-primary"},
                   {"Read-only and Refuse", "[data-verification-code] ~ div button.btn-soft"}});
    ASSERT_TRUE(on().click("Allow"));
    const json accept = b.next_message();
    EXPECT_EQ(accept.value("t", ""), "accept") << accept.dump();
    // The default is the opposite of the expected value, so a reply without the field fails too.
    EXPECT_EQ(accept.value("readOnly", true), false);
    EXPECT_EQ(accept["host"], json({{"name", "Corvane sur Linux"}, {"platform", "linux"}}));
    EXPECT_TRUE(section_shows("Browser connected")) << section();
    EXPECT_EQ(section().find("read-only"), std::string::npos) << section();

    const json accounts = b.result("accounts", json::object());
    ASSERT_TRUE(accounts.is_array()) << accounts.dump();
    ASSERT_EQ(accounts.size(), 1u) << accounts.dump();
    EXPECT_EQ(accounts[0]["id"], account_id);
    EXPECT_EQ(accounts[0]["email"], me.name);
    EXPECT_EQ(accounts[0]["excluded"], false);

    const json folders = b.result("folders", {{"accountId", account_id}});
    EXPECT_NE(folders.dump().find("\"INBOX\""), std::string::npos) << folders.dump();

    const json page = b.result("emails", {{"accountId", account_id}, {"folder", "INBOX"}});
    const std::string page_text = page.dump();
    EXPECT_NE(page_text.find(kNoteSubject), std::string::npos) << page_text;
    // Zero stands for not found, as IMAP never gives a message the uid 0.
    std::uint32_t plan_uid = 0;
    auto find_plan = [&](const json& list) {
        for (const json& m : list)
            if (m.is_object() && m.value("subject", "") == kPlanSubject) plan_uid = m["uid"].get<std::uint32_t>();
    };
    if (page.is_array()) find_plan(page);
    // The list may come bare or under one of these names; the check is about the message being in
    // it, not about the wrapping.
    for (const char* key : {"emails", "items", "messages"})
        if (page.is_object() && page.contains(key)) find_plan(page[key]);
    ASSERT_NE(plan_uid, 0u) << page_text;

    // The message: its HTML made safe, behind the policy element, the inline picture kept as data.
    const json mail = b.result("email", {{"accountId", account_id}, {"folder", "INBOX"}, {"uid", plan_uid}});
    ASSERT_TRUE(mail.contains("bodyHtml") && mail["bodyHtml"].is_string()) << mail.dump();
    const std::string html = mail["bodyHtml"].get<std::string>();
    std::string lower = html;
    // Lowered so that a tag in another case cannot slip past the searches below, which is why
    // their strings are in lower case. The lambda takes an unsigned char because tolower is
    // undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(lower.starts_with("<meta http-equiv=\"content-security-policy\"")) << html;
    EXPECT_NE(html.find("The plan for Friday"), std::string::npos) << html;
    EXPECT_NE(html.find("data:image/png;base64,"), std::string::npos) << html;
    EXPECT_NE(html.find("https://map.example/pier"), std::string::npos) << html;
    // The blank before src matters: it finds a live src attribute but not data-blocked-src, where
    // a hyphen stands in that place.
    for (const char* gone : {"<script", "__bridgemark", "onerror", " src=\"https:", "javascript:", "base.example", "<base",
                             "cid:"})
        EXPECT_EQ(lower.find(gone), std::string::npos) << gone << " in " << html;
    // The blocked image's address stays only as the inert record the reader's "show images" uses.
    const auto tracker = lower.find("track.example");
    EXPECT_EQ(tracker, lower.find("data-blocked-src=\"https://track.example") + 26) << html;
    EXPECT_EQ(lower.find("track.example", tracker + 1), std::string::npos) << html;
    EXPECT_EQ(mail["receiptTo"], nullptr);
    int charts = -1;
    for (std::size_t i = 0; i < mail["attachments"].size(); ++i) {
        const json& a = mail["attachments"][i];
        // The message names its attachments but does not carry their bytes; those come through the
        // attachment call, which goes by the position in this list.
        EXPECT_EQ(a["contentBase64"], nullptr) << a.dump();
        if (a.value("name", "") == "charts.bin") charts = static_cast<int>(i);
    }
    ASSERT_GE(charts, 0) << mail["attachments"].dump();

    // The attachment in two pieces, together its bytes.
    std::string got;
    for (std::size_t offset : {std::size_t{0}, std::size_t{65536}}) {
        const json piece = b.result("attachment", {{"accountId", account_id}, {"folder", "INBOX"}, {"uid", plan_uid},
                                                   {"index", charts}, {"offset", offset}, {"name", "charts.bin"}});
        ASSERT_TRUE(piece.contains("data")) << piece.dump();
        EXPECT_EQ(piece["offset"], offset);
        EXPECT_EQ(piece["size"], kChartsSize);
        // Just the second piece is the last: after the first 65536 bytes, 4464 of the 70000
        // remain.
        EXPECT_EQ(piece["done"], offset != 0);
        auto bytes = velta::base64_decode(piece["data"].get<std::string>());
        ASSERT_TRUE(bytes.has_value());
        got.append(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(got.size(), kChartsSize);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 70000 bytes twice.
    EXPECT_TRUE(got == charts_bytes());

    // A preference written from the browser is the back end's.
    EXPECT_EQ(b.result("setPrefs", {{"prefs", {{"showReceipts", true}}}}), json({{"ok", true}}));
    // Asked of the back end itself, past the bridge, until the written value is there; the browser
    // then reads it back its own way.
    EXPECT_TRUE(on().until([] {
        const json prefs = window->invoke("get_prefs");
        return prefs["ok"] == true && prefs["value"].is_object() && prefs["value"].value("showReceipts", false);
    })) << window->invoke("get_prefs").dump();
    EXPECT_EQ(b.result("prefs", json::object()).value("showReceipts", false), true);

    EXPECT_TRUE(section_shows("last activity")) << section();
    check_section("browser-access-active", {{"the session's state", "div:has(> h5 > svg.lucide-globe) p.font-semibold"},
                                            {"the revoke button", "div:has(> h5 > svg.lucide-globe) button.text-rose-700"}});

    // Revoked from the section: the browser hears why, the section says so.
    ASSERT_TRUE(on().click("Revoke"));
    const json bye = b.next_message();
    EXPECT_EQ(bye, json({{"reason", "revoked"}, {"t", "bye"}})) << bye.dump();
    EXPECT_TRUE(section_shows("Session revoked.")) << section();
    // Beyond the farewell message, the page must also close its connection to the relay.
    EXPECT_TRUE(relay->wait_until([] { return !relay->host_close_codes().empty(); }, velta::test::kPatience));
    check_section("browser-access-ended", {{"the end reason", "div:has(> h5 > svg.lucide-globe) p[role=status]"},
                                           {"OK", "div:has(> h5 > svg.lucide-globe) p[role=status] + button"},
                                           {"the code field", "#web-code"}});
    ASSERT_TRUE(on().click("OK"));
    EXPECT_TRUE(on().until([] { return run("return !!document.getElementById('web-code');") == true; }));
}

TEST_F(BridgeWindowE2e, APastedPairingTextGivesAReadOnlySessionThatRefusesWrites) {
    // A code the service does not know: its sentence, and the field stays for another.
    ASSERT_TRUE(open_section()) << body();
    // Never registered with the routes, unlike the codes given to Browser::open, so the service
    // cannot resolve it.
    ASSERT_TRUE(on().type("#web-code", "AAAA-0000"));
    ASSERT_TRUE(on().act(kSubmitCode, json::array())) << section();
    EXPECT_TRUE(section_shows("unknown or expired code: display a new one in the browser")) << section();

    Browser b;
    ASSERT_TRUE(b.open("QRST-6789")) << "node or tests/bridge/web_client missing: run tools/setup.sh";
    // The pairing text goes through the same field and steps as a typed code, and the six digits
    // are compared just the same.
    ASSERT_NO_FATAL_FAILURE(connect(b, b.pairing));
    ASSERT_TRUE(on().click("Read-only"));
    const json accept = b.next_message();
    EXPECT_EQ(accept.value("t", ""), "accept") << accept.dump();
    EXPECT_EQ(accept.value("readOnly", false), true);
    EXPECT_TRUE(section_shows("Browser connected — read-only")) << section();

    const json page = b.result("emails", {{"accountId", account_id}, {"folder", "INBOX"}});
    EXPECT_NE(page.dump().find(kNoteSubject), std::string::npos) << page.dump();
    const auto uids = dovecot->search_uids(me, "INBOX");
    ASSERT_FALSE(uids.empty());
    // Read straight from Dovecot before and after the refused write, so the proof does not depend
    // on what the program says about the message.
    const std::string flags_before = dovecot->flags_of(me, "INBOX", uids.back());
    // Uses call() and not result(), as the error reply itself is what is checked.
    const json refused = b.call("markRead", {{"accountId", account_id}, {"folder", "INBOX"}, {"uid", uids.back()}, {"read", true}});
    EXPECT_EQ(refused.value("t", ""), "error") << refused.dump();
    EXPECT_EQ(refused["e"]["code"], "read_only") << refused.dump();
    EXPECT_EQ(dovecot->flags_of(me, "INBOX", uids.back()), flags_before);

    ASSERT_TRUE(on().click("Revoke"));
    EXPECT_EQ(b.next_message(), json({{"reason", "revoked"}, {"t", "bye"}}));
    EXPECT_TRUE(section_shows("Session revoked.")) << section();
    ASSERT_TRUE(on().click("OK"));
}

}  // namespace
}  // namespace bridge_window_e2e
