// Accounts and their settings in the real window against the real Dovecot,
// Postfix and Radicale: a POP3 address added from the side navigation, a
// default signature that a new message starts with, a changed password
// signed in again from the banner, an account removed with its cached mail
// after the native confirmation, a category rule re-sorting stored mail, a
// .p12 certificate imported and removed, and a CardDAV server whose contacts
// reach the address book and the composer's suggestions. One window serves
// the group; each case makes the accounts it needs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/base64.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/fake_mail_api.h"
#include "support/message_box.h"
#include "support/openssl_fixtures.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/radicale_fixture.h"
#include "support/run_command.h"
#include "support/window_suite.h"
#include "support/view_check.h"
#include "support/x_input.h"

using corvane_test::CorvaneWindow;
using corvane_test::plain_mail;
using nlohmann::json;

namespace account_settings_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

constexpr const char* kRows = corvane_test::kRowTextsScript;

// Clicks the first shown button inside `scope` whose text or label is exactly
// the one given: a dialog may hold a button of the same name as the page behind.
constexpr const char* kClickIn = R"(
  const scope = document.querySelector(arguments[0]);
  if (!scope) return false;
  const b = [...scope.querySelectorAll('button')].find((x) => x.offsetParent !== null &&
      (x.textContent.trim() === arguments[1] || x.getAttribute('aria-label') === arguments[1]));
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

// The screen point of the first drawn button inside `scope` whose text or label
// is the one given, scrolled into sight as a person would; null while there is none.
constexpr const char* kButtonPoint = R"(
  const scope = document.querySelector(arguments[0]);
  const b = scope && [...scope.querySelectorAll('button')].find((x) => x.getClientRects().length > 0 &&
      !x.closest('[inert]') && (x.textContent.trim() === arguments[1] || x.getAttribute('aria-label') === arguments[1]));
  if (!b) return null;
  b.scrollIntoView({ block: 'center' });
  const r = b.getBoundingClientRect();
  return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];)";

// Clicks the element the selector names, once it is shown.
constexpr const char* kClickSelector = R"(
  const el = document.querySelector(arguments[0]);
  if (!el || el.offsetParent === null || el.disabled) return false;
  el.click();
  return true;)";

constexpr const char* kTextOf = R"(
  const el = document.querySelector(arguments[0]);
  return el ? el.innerText : null;)";

std::string account_card(const std::string& id) { return "[data-account='" + id + "']"; }

// What openssl itself tells of a PEM certificate: one field ("-enddate" gives
// "notAfter=Jan 28 09:00:00 2027 GMT"), the certificate's SHA-256 fingerprint
// and its public key's, both as "AB:CD:…".
std::string openssl_field(const std::string& pem, std::vector<std::string> options) {
    options.insert(options.begin(), {"openssl", "x509", "-noout"});
    const auto r = velta::test::run_command(options, pem);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

std::string certificate_fingerprint(const std::string& pem) {
    const std::string line = openssl_field(pem, {"-fingerprint", "-sha256"});
    return line.substr(line.find('=') + 1);
}

std::string key_fingerprint(const std::string& pem) {
    const auto key = velta::test::run_command({"openssl", "x509", "-noout", "-pubkey"}, pem);
    const auto der = velta::test::run_command({"openssl", "pkey", "-pubin", "-outform", "DER"}, key.out);
    const auto digest = velta::test::run_command({"openssl", "dgst", "-sha256", "-binary"}, der.out);
    EXPECT_EQ(digest.out.size(), 32u) << key.err << der.err << digest.err;
    std::string out;
    for (unsigned char c : digest.out) out += fmt::format("{}{:02X}", out.empty() ? "" : ":", c);
    return out;
}

struct SettingsWindowTag {};

class AccountSettingsWindowE2e : public corvane_test::WindowSuite<SettingsWindowTag> {
protected:
    static inline std::unique_ptr<velta::test::FakeMailApi> api;
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline velta::test::DovecotPeer* dovecot = nullptr;

    static void SetUpTestSuite() {
        corvane_test::OpensslFixtures::get();
        postfix = &velta::test::PostfixPeer::shared();
        dovecot = &postfix->mailstore();
        api = std::make_unique<velta::test::FakeMailApi>();
        // Discovery asks the fake API only and finds nothing: the wizard keeps its guess.
        api->reply(velta::test::FakeReply{404, {}, ""});
        start_window("account_settings_window_e2e", {},
                     [](const CorvaneWindow& w) { corvane_test::seed_api_base_url(w, api->base_url()); });
    }
    static void TearDownTestSuite() {
        WindowSuite::TearDownTestSuite();
        api.reset();
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    static bool until(const std::function<bool()>& done) { return steps().until(done); }
    static bool shown(const std::string& text) { return steps().shown(text); }
    static bool act(const char* script, const json& args) { return steps().act(script, args); }
    static bool click(const std::string& label) { return steps().click(label); }
    static bool click_in(const std::string& scope, const std::string& label) {
        return act(kClickIn, json::array({scope, label}));
    }
    static bool click_on(const std::string& selector) { return act(kClickSelector, json::array({selector})); }
    // A real click, as a person's reaches the window (it moves the focus too).
    static bool x_click_button(const std::string& scope, const std::string& label) {
        json at;
        return until([&] { return (at = run(kButtonPoint, json::array({scope, label}))).is_array(); }) &&
               corvane_test::x_click(*window, at[0], at[1], 1);
    }
    static bool type(const std::string& selector, const std::string& value) { return steps().type(selector, value); }
    static bool choose(const std::string& selector, const std::string& value) { return steps().choose(selector, value); }
    static std::string body_text() { return run("return document.body.innerText;").get<std::string>(); }

    // An IMAP account of a Dovecot user, saved as the wizard saves one whose
    // certificate the user accepted; the page lists it from its next load.
    static std::string save_imap_account(const velta::test::DovecotUser& user) {
        json account = {{"id", ""}, {"email", user.name}, {"displayName", nullptr}, {"imapHost", "localhost"},
                        {"imapPort", dovecot->imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                        {"smtpPort", postfix->submission_port()}, {"smtpSecurity", "starttls"},
                        {"allowInvalidCerts", true}, {"color", "#0F6CBD"}, {"createdAt", 0}, {"protocol", "imap"}};
        json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", user.password}}}});
        EXPECT_EQ(saved["ok"], true) << saved.dump();
        return saved["ok"] == true ? saved["value"]["id"].get<std::string>() : std::string();
    }
    // The inbox fetched into the cache through the page's own path.
    static json fetch_inbox(const std::string& id) {
        return window->invoke("fetch_emails", {{"accountId", id}, {"folder", "INBOX"}, {"page", 0}});
    }
    static json account_of(const std::string& id) {
        const json listed = window->invoke("get_accounts");
        for (const auto& a : listed["value"])
            if (a["id"] == id) return a;
        return nullptr;
    }
    // The main layout, once the page has booted with the saved accounts.
    static bool layout_shown() {
        return until([] { return run("return !!document.querySelector(\"button[aria-label='Add an account']\");") == true; });
    }
    static bool choose_account(const std::string& email) {
        return act(kClickSelector, json::array({"button[aria-label='" + email + "']"}));
    }
    static bool open_settings_tab(const std::string& tab) {
        return click("Settings") && click(tab);
    }
    static bool close_settings() { return click_in("[role=dialog]", "Close"); }
};

// ------------------------------------------------------------------- POP3

TEST_F(AccountSettingsWindowE2e, AddsAPop3AddressFromTheSideNavigationAndChangesItsOptions) {
    const auto first = postfix->new_user("first");
    ASSERT_FALSE(save_imap_account(first).empty());
    const auto pop = postfix->new_user("pop");
    dovecot->save(pop, "INBOX",
                  plain_mail("Nadia Blanc <nadia@elsewhere.test>", pop.name, "Postcard from the coast", "<postcard@test.local>",
                             "Tue, 15 Dec 2026 09:00:00 +0000", "The sea was calm all week."));
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();

    ASSERT_TRUE(click_on("button[aria-label='Add an account']"));
    ASSERT_TRUE(type("#setup-email", pop.name));
    ASSERT_TRUE(click("Continue")) << body_text();
    ASSERT_TRUE(shown("Sign in to your account")) << window->log();
    const std::vector<corvane_test::ViewControl> adding = {{"the dialog's title", "#setup-password-title"},
                                                           {"the password field", "#setup-password"}};
    corvane_test::check_view(*window, "add_account", {adding, adding});
    ASSERT_TRUE(click("Advanced server settings"));
    ASSERT_TRUE(choose("#srv-protocol", "pop3"));
    ASSERT_TRUE(steps().fill_manual_servers(dovecot->pop3s_port(), postfix->submission_port()));
    ASSERT_TRUE(choose("[data-security=in] select", "ssl"));
    ASSERT_TRUE(choose("[data-security=out] select", "starttls"));
    // The discovery panel says what POP3 means, as the person's choice: no server was asked.
    EXPECT_TRUE(shown("With POP3, messages are downloaded and kept on this device only."));
    EXPECT_EQ(body_text().find("This server only offers POP3"), std::string::npos);
    ASSERT_TRUE(type("#setup-password", pop.password));
    ASSERT_TRUE(click("Sign in"));
    // The test CA is no anchor of the program: the prompt shows the certificate it would accept.
    ASSERT_TRUE(until([&] { return run(kTextOf, json::array({"[data-certificate]"})).is_string(); })) << body_text();
    const std::string details = run(kTextOf, json::array({"[data-certificate]"}));
    for (const char* part : {"Issued to", "Issued by", "Valid", "SHA-256 fingerprint", "Public key (SHA-256)"})
        EXPECT_NE(details.find(part), std::string::npos) << details;
    EXPECT_TRUE(std::regex_search(details, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << details;
    // The key as a pin holds it, in the row signing in again shows it: noted now, compared when it changes.
    const json key = run(R"(
      const dt = [...document.querySelectorAll('[data-certificate] dt')].find((d) => d.innerText === 'Public key (SHA-256)');
      return dt ? dt.nextElementSibling.innerText : null;)");
    EXPECT_EQ(key, key_fingerprint(dovecot->cert_pem("localhost"))) << details;
    EXPECT_EQ(details.find("Replaces the key"), std::string::npos) << details;
    // Dovecot's and Postfix's certificates come from two test CAs, both unknown to the program:
    // the click trusts both, so both are shown, each under its server.
    const json sides = run(R"(return [...document.querySelectorAll('[data-panel=certificate] section')].map(
                                 (s) => [s.getAttribute('data-certificate-of'), s.querySelector('p').innerText]);)");
    EXPECT_EQ(sides, json::array({json::array({"incoming", "Incoming server localhost:" + std::to_string(dovecot->pop3s_port())}),
                                  json::array({"outgoing", "Outgoing server localhost:" + std::to_string(postfix->submission_port())})}))
        << sides.dump();
    EXPECT_TRUE(shown("Both certificates shown here will be trusted for this account")) << body_text();
    // Wide windows show the details and the button without scrolling.
    corvane_test::check_view(*window, "certificate_prompt",
                             {{{"the certificate's details", "[data-certificate]"},
                               {"the accept button", "[data-panel=certificate] button.btn-primary"}},
                              {}});
    ASSERT_TRUE(click("Accept both certificates and sign in")) << body_text() << window->log();
    ASSERT_TRUE(shown("Connected!")) << body_text() << window->log();
    EXPECT_TRUE(shown("POP3 localhost:" + std::to_string(dovecot->pop3s_port())));
    ASSERT_TRUE(click("Finish"));

    // The new address is the active one and its inbox is downloaded.
    ASSERT_TRUE(shown("Postcard from the coast")) << body_text() << window->log();
    std::string id;
    const json accounts = window->invoke("get_accounts");
    for (const auto& a : accounts["value"])
        if (a["email"] == pop.name) id = a["id"];
    ASSERT_FALSE(id.empty()) << window->invoke("get_accounts").dump();
    EXPECT_EQ(account_of(id)["protocol"], "pop3");
    const json cached = window->invoke("cached_emails", {{"accountId", id}, {"folder", "INBOX"}, {"page", 0}});
    ASSERT_EQ(cached["value"].size(), 1u) << cached.dump();
    EXPECT_EQ(cached["value"][0]["subject"], "Postcard from the coast");

    // Its options in the "Email addresses" tab: absent, they read as a copy kept for ever.
    ASSERT_TRUE(open_settings_tab("Email addresses"));
    const std::string options = "[data-pop3='" + id + "']";
    ASSERT_TRUE(until([&] { return run(kTextOf, json::array({options})).is_string(); })) << body_text();
    corvane_test::check_view(*window, "settings_addresses", {{{"the POP3 options", options}}, {}});
    EXPECT_EQ(run("return document.querySelector(arguments[0] + ' input[type=checkbox]').checked;", json::array({options})),
              true);
    EXPECT_EQ(run("return document.querySelector(arguments[0] + ' select').value;", json::array({options})), "");
    ASSERT_TRUE(choose(options + " select", "90"));
    EXPECT_TRUE(until([&] {
        const json a = account_of(id);
        return a.is_object() && a["pop3"]["deleteAfterDays"] == 90 && a["pop3"]["leaveOnServer"] == true;
    })) << account_of(id).dump();
    // Without a copy on the server the delay has no meaning and goes from view.
    ASSERT_TRUE(click_on(options + " input[type=checkbox]"));
    EXPECT_TRUE(until([&] {
        const json a = account_of(id);
        return a.is_object() && a["pop3"]["leaveOnServer"] == false;
    })) << account_of(id).dump();
    EXPECT_TRUE(until([&] { return run("return !document.querySelector(arguments[0] + ' select');", json::array({options})) == true; }));
    EXPECT_TRUE(close_settings());
}

// -------------------------------------------------------------- signature

TEST_F(AccountSettingsWindowE2e, AnAccountsFirstSignatureIsItsDefaultAndStartsANewMessage) {
    const auto me = postfix->new_user("signs");
    const std::string id = save_imap_account(me);
    ASSERT_FALSE(id.empty());
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(choose_account(me.name));

    ASSERT_TRUE(open_settings_tab("Email addresses"));
    ASSERT_TRUE(click_in(account_card(id), "Name and signatures")) << body_text();
    ASSERT_TRUE(shown("No signatures for this account."));
    ASSERT_TRUE(click_in("[role=dialog]", "New"));
    ASSERT_TRUE(type("section[aria-labelledby=acc-sig-editor] input.input", "Work"));
    ASSERT_TRUE(type("section[aria-labelledby=acc-sig-editor] textarea", "--\nRobin Signs\nHarbour office"));
    // The account's first signature is its default unless the user says otherwise.
    EXPECT_EQ(run("return document.querySelector('section[aria-labelledby=acc-sig-editor] input[type=checkbox]').checked;"),
              true);
    ASSERT_TRUE(click_in("section[aria-labelledby=acc-sig-editor]", "Save"));
    ASSERT_TRUE(until([] { return run(kTextOf, json::array({"li[data-signature]"})).is_string(); })) << body_text();
    const std::string listed = run(kTextOf, json::array({"li[data-signature]"}));
    EXPECT_NE(listed.find("Work"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Default"), std::string::npos) << listed;
    const json stored = window->invoke("get_default_signature", {{"accountId", id}});
    EXPECT_EQ(stored["value"]["name"], "Work") << stored.dump();
    EXPECT_EQ(stored["value"]["body"], "--\nRobin Signs\nHarbour office") << stored.dump();
    ASSERT_TRUE(click_in("[role=dialog]", "Close"));

    // A new message of this account starts with it.
    ASSERT_TRUE(until([] { return run("return !document.querySelector('[role=dialog]');") == true; }));
    ASSERT_TRUE(click("Compose"));
    ASSERT_TRUE(until([] { return run(kTextOf, json::array({"[data-signature]"})).is_string(); })) << body_text();
    const std::string signature = run(kTextOf, json::array({"[data-signature]"}));
    EXPECT_NE(signature.find("Robin Signs\nHarbour office"), std::string::npos) << signature;
    window->load();
}

// ------------------------------------------------------ re-authentication

TEST_F(AccountSettingsWindowE2e, AChangedPasswordIsEnteredAgainFromTheBanner) {
    const auto me = postfix->new_user("reauth");
    dovecot->save(me, "INBOX",
                  plain_mail("Ann Example <ann@example.test>", me.name, "Before the change", "<before@test.local>",
                             "Tue, 15 Dec 2026 09:00:00 +0000", "Still readable."));
    const std::string id = save_imap_account(me);
    ASSERT_FALSE(id.empty());
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(choose_account(me.name));
    ASSERT_TRUE(shown("Before the change")) << body_text();

    // The password changes on the server: the passwd file holds the new one,
    // and the server refuses the old one once it has read the file again.
    const std::string fresh = "changed-" + me.password;
    const std::string passwd = dovecot->dir() + "/etc/passwd";
    {
        std::string text = corvane_test::read_file(passwd), out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out += (line.rfind(me.name + ":", 0) == 0 ? me.name + ":{PLAIN}" + fresh + "::::::" : line) + "\n";
        const std::string next = passwd + ".next";
        std::ofstream(next) << out;
        std::filesystem::permissions(next, std::filesystem::perms(0644));
        std::filesystem::rename(next, passwd);
    }
    const std::string conf = dovecot->dir() + "/etc/dovecot.conf";
    auto accepts = [&](const std::string& pw) {
        return velta::test::run_command({"doveadm", "-c", conf, "auth", "test", me.name, pw}).status == 0;
    };
    ASSERT_TRUE(until([&] { return !accepts(me.password) && accepts(fresh); }));

    // The watcher's session ends; its next sign-in is refused and the banner says so.
    const std::string banner = "Can't connect to " + me.name + " — sign in again to enter the password.";
    bool bannered = false;
    for (int i = 0; i < 6 && !bannered; ++i) {
        (void)velta::test::run_command({"doveadm", "-c", conf, "kick", me.name});
        bannered = corvane_test::wait_until(
            [&] { return run("return document.body.innerText.includes(arguments[0]);", json::array({banner})) == true; },
            std::chrono::seconds(15));
    }
    ASSERT_TRUE(bannered) << body_text() << window->log();
    const std::string row = "[data-needs-sign-in='" + id + "']";
    ASSERT_TRUE(click_in(row, "Sign in again"));
    ASSERT_TRUE(type("#reauth-password", fresh));
    ASSERT_TRUE(act("const f = document.querySelector('#reauth-password'); if (!f) return false; f.form.requestSubmit(); return true;",
                    json::array()));
    EXPECT_TRUE(until([&] { return run("return !document.querySelector(arguments[0]);", json::array({row})) == true; }))
        << body_text() << window->log();
    EXPECT_TRUE(until([] { return run("return !document.querySelector('#reauth-password');") == true; })) << body_text();
    EXPECT_EQ(body_text().find(banner), std::string::npos);
    // The stored password is the new one: the inbox is read from the server again.
    const json fetched = fetch_inbox(id);
    EXPECT_EQ(fetched["ok"], true) << fetched.dump();
}

// A Dovecot of its own puts on a new certificate: the watcher refuses it
// (the account pinned the old one) until the person accepts it from the
// banner; from then on the new one is the pin and the mailbox syncs again.
TEST_F(AccountSettingsWindowE2e, AChangedCertificateAcceptedFromTheBannerIsTheOneTrustedFromThen) {
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto peer = velta::test::DovecotPeer::start();
    const auto me = peer->new_user("newcert");
    peer->save(me, "INBOX",
               plain_mail("Ann Example <ann@example.test>", me.name, "Before the new certificate", "<oldcert@test.local>",
                          "Tue, 15 Dec 2026 09:00:00 +0000", "Signed with the first one."));
    json account = {{"id", ""}, {"email", me.name}, {"displayName", nullptr}, {"imapHost", "localhost"},
                    {"imapPort", peer->imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                    {"smtpPort", postfix->submission_port()}, {"smtpSecurity", "starttls"},
                    {"allowInvalidCerts", true}, {"color", "#0F6CBD"}, {"createdAt", 0}, {"protocol", "imap"}};
    const json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const std::string id = saved["value"]["id"];
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(choose_account(me.name));
    ASSERT_TRUE(shown("Before the new certificate")) << body_text();

    // The new certificate is served from the next connection on; ending the
    // watcher's session makes it connect again.
    peer->set_leaf("self-signed");
    const std::string conf = peer->dir() + "/etc/dovecot.conf";
    const std::string refusal = "[data-refusal='" + id + "']";
    auto refused = [&] { return run("return !!document.querySelector(arguments[0]);", json::array({refusal})) == true; };
    bool bannered = false;
    for (int i = 0; i < 6 && !bannered; ++i) {
        (void)velta::test::run_command({"doveadm", "-c", conf, "kick", me.name});
        bannered = corvane_test::wait_until(refused, std::chrono::seconds(15));
    }
    ASSERT_TRUE(bannered) << body_text() << window->log();
    EXPECT_TRUE(shown(me.name + ": server certificate not recognised."));
    corvane_test::check_view(*window, "certificate_banner_before",
                             {{{"the refusal", refusal + " p"}, {"its button", refusal + " button"}},
                              {{"the refusal", refusal + " p"}, {"its button", refusal + " button"}}});

    ASSERT_TRUE(x_click_button(refusal, "Sign in again"));
    ASSERT_TRUE(until([] { return run("return document.activeElement?.id === 'reauth-password';") == true; }))
        << body_text();
    ASSERT_TRUE(corvane_test::x_type(*window, me.password));
    ASSERT_TRUE(corvane_test::x_key(*window, "Return"));
    // Tested without the allowance first: the certificate panel offers it,
    // naming the change, with the new certificate as the set-up shows one and
    // beside its key the key it replaces (what the pin holds).
    ASSERT_TRUE(until([] { return run("return !!document.querySelector('[data-panel=certificate]');") == true; }))
        << body_text();
    const std::string panel = run(kTextOf, json::array({"[data-panel=certificate]"}));
    EXPECT_NE(panel.find("This server's certificate has changed"), std::string::npos) << panel;
    // The text above says in the program's words which server's certificate changed (the keys
    // are in the panel). The outgoing side says what the account's own sign-in meets there: the
    // shared Postfix knows none of this Dovecot's users, and its certificate is no failure.
    const std::string alert = run(kTextOf, json::array({"[role=dialog] [role=alert]"}));
    EXPECT_EQ(alert.substr(0, alert.find(" \xE2\x80\x94 ")),
              "The certificate of the incoming server localhost:" + std::to_string(peer->imaps_port()) + " has changed.")
        << alert;
    EXPECT_EQ(alert.find("sha256"), std::string::npos) << alert;
    EXPECT_EQ(alert.find("certificate verify failed"), std::string::npos) << alert;
    const json rows = run(R"(
      const out = {};
      for (const dt of document.querySelectorAll('[data-panel=certificate] dt')) out[dt.innerText] = dt.nextElementSibling.innerText;
      return out;)");
    const std::string now_served = peer->cert_pem("self-signed");
    EXPECT_EQ(rows.value("Issued to", ""), "CN=self-signed") << rows.dump();
    EXPECT_EQ(rows.value("Issued by", ""), "CN=self-signed") << rows.dump();
    const std::string not_after = openssl_field(now_served, {"-enddate"});
    const std::string until_year = not_after.substr(not_after.size() - 8, 4);  // "… 2027 GMT"
    EXPECT_NE(rows.value("Valid", "").find(until_year), std::string::npos) << not_after << " in " << rows.dump();
    EXPECT_EQ(rows.value("SHA-256 fingerprint", ""), certificate_fingerprint(now_served)) << rows.dump();
    EXPECT_EQ(rows.value("Public key (SHA-256)", ""), key_fingerprint(now_served)) << rows.dump();
    EXPECT_EQ(rows.value("Replaces the key (SHA-256)", ""), key_fingerprint(peer->cert_pem("localhost"))) << rows.dump();
    const corvane_test::ViewControl title{"the change", "[data-panel=certificate] p.font-semibold"};
    const corvane_test::ViewControl details{"the new certificate", "[data-panel=certificate] dl"};
    corvane_test::check_view(*window, "changed_certificate_prompt",
                             {{title, details, {"the accept button", "[data-panel=certificate] button.btn-primary"}},
                              {title, details}});
    // The small window shows the button once the dialog is scrolled: reached there.
    ASSERT_TRUE(corvane_test::resize_view(*window, {800, 600}));
    // The window keeps a focused text field in sight, and scrolls the dialog
    // back to the password field: a click on the panel's text first takes the
    // focus from it, as a person's click would.
    const auto accept = [&](const std::string& label) {
        const json on_title = run(R"(
          const r = document.querySelector('[data-panel=certificate] p.font-semibold').getBoundingClientRect();
          return [Math.round(window.screenX + r.left + 20), Math.round(window.screenY + r.top + r.height / 2)];)");
        return corvane_test::x_click(*window, on_title[0], on_title[1], 1) &&
               until([] { return run("return document.activeElement?.id !== 'reauth-password';") == true; }) &&
               x_click_button("[data-panel=certificate]", label);
    };
    // Another certificate on the server while the panel shows this one: the click's sign-in
    // trusts only the certificate shown, is refused before the password goes out, and the
    // panel shows the one now served in turn.
    peer->set_leaf("other-name");
    const std::string other_key = key_fingerprint(peer->cert_pem("other-name"));
    ASSERT_TRUE(accept("Accept the certificate and sign in again")) << body_text();
    const char* shown_key = R"(
      const dt = [...document.querySelectorAll('[data-panel=certificate] dt')].find((d) => d.innerText === 'Public key (SHA-256)');
      return dt ? dt.nextElementSibling.innerText : null;)";
    EXPECT_TRUE(until([&] { return run(shown_key) == other_key; })) << run(shown_key).dump() << body_text() << window->log();
    EXPECT_EQ(run("return !!document.querySelector('#reauth-password');"), true) << "signed in over a certificate never shown";
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        corvane_test::screenshot_in_both_themes(*window, "reauth-certificate-shown-again-" + std::to_string(size.width));
    }
    // The outgoing server showed no certificate in the test before, so the
    // accept's test held it to the anchors alone, which the shared Postfix's
    // test certificate does not meet: the panel shows it beside, and the
    // accept takes both as shown.
    ASSERT_TRUE(corvane_test::resize_view(*window, {800, 600}));
    ASSERT_TRUE(accept("Accept both certificates and sign in again")) << body_text();
    ASSERT_TRUE(until([] { return run("return !document.querySelector('#reauth-password');") == true; }))
        << body_text() << window->log();
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
    // From the save on (the dialog closes after it), the new certificate is the pin.
    const std::size_t accepted_at = window->log().size();

    // The next sync completes: a new mail reaches the list, and the banner
    // does not come back, not even once the watcher has connected again.
    peer->lmtp_deliver(me, plain_mail("Ann Example <ann@example.test>", me.name, "After the new certificate",
                                      "<newcert@test.local>", "Tue, 15 Dec 2026 10:00:00 +0000", "Signed with the new one."));
    EXPECT_TRUE(shown("After the new certificate")) << body_text() << window->log();
    EXPECT_FALSE(refused()) << body_text();
    (void)velta::test::run_command({"doveadm", "-c", conf, "kick", me.name});
    EXPECT_FALSE(corvane_test::wait_until(refused, std::chrono::seconds(10))) << body_text() << window->log();
    EXPECT_EQ(window->log().find("certificate changed", accepted_at), std::string::npos)
        << "the watcher still refuses the accepted certificate:\n" << window->log().substr(accepted_at);
    const json fetched = fetch_inbox(id);
    EXPECT_EQ(fetched["ok"], true) << fetched.dump();
    corvane_test::check_view(*window, "certificate_banner_after",
                             {{{"the list's rows", "li[data-row-key]"}}, {{"the list's rows", "li[data-row-key]"}}});
}

// ---------------------------------------------------------------- removal

TEST_F(AccountSettingsWindowE2e, RemovingAnAccountAsksFirstThenErasesItsCachedMail) {
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const auto keep = postfix->new_user("keeps");
    ASSERT_FALSE(save_imap_account(keep).empty());
    const auto me = postfix->new_user("leaves");
    dovecot->save(me, "INBOX",
                  plain_mail("Ann Example <ann@example.test>", me.name, "Soon gone", "<gone@test.local>",
                             "Tue, 15 Dec 2026 09:00:00 +0000", "Cached, then erased."));
    const std::string id = save_imap_account(me);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(fetch_inbox(id)["ok"], true);
    const json args = {{"accountId", id}, {"folder", "INBOX"}, {"page", 0}};
    ASSERT_EQ(window->invoke("cached_emails", args)["value"].size(), 1u);
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(open_settings_tab("Email addresses"));

    // Cancelled: nothing happens.
    {
        corvane_test::MessageBoxAnswer box(*window);
        ASSERT_TRUE(click_in(account_card(id), "Remove")) << body_text();
        ASSERT_TRUE(box.answer(false)) << window->log();
    }
    EXPECT_TRUE(window->log_contains("boîte de message : Remove account")) << window->log();
    EXPECT_TRUE(account_of(id).is_object());

    corvane_test::MessageBoxAnswer box(*window);
    ASSERT_TRUE(click_in(account_card(id), "Remove"));
    ASSERT_TRUE(box.answer(true)) << window->log();
    ASSERT_TRUE(shown(me.name + " removed.")) << body_text();
    EXPECT_TRUE(account_of(id).is_null()) << window->invoke("get_accounts").dump();
    EXPECT_EQ(run("return !!document.querySelector(arguments[0]);", json::array({account_card(id)})), false);
    const json after = window->invoke("cached_emails", args);
    EXPECT_EQ(after, json({{"ok", true}, {"value", json::array()}})) << after.dump();
    const json folders = window->invoke("cached_folders", {{"accountId", id}});
    EXPECT_TRUE(folders["ok"] == false || folders["value"] == json::array()) << folders.dump();
    // The server keeps the mail.
    EXPECT_EQ(dovecot->search_uids(me, "INBOX").size(), 1u);
    EXPECT_TRUE(close_settings());
}

// ------------------------------------------------------------- categories

TEST_F(AccountSettingsWindowE2e, ASavedCategoryRuleResortsStoredMailAndTheInboxRowsFollow) {
    const auto me = postfix->new_user("sorts");
    const std::string domain = "club" + std::to_string(::getpid()) + ".test";
    dovecot->save(me, "INBOX",
                  plain_mail("Ana <ana@" + domain + ">", me.name, "Club meeting", "<club-1@test.local>",
                             "Mon, 14 Dec 2026 09:00:00 +0000", "See you on Thursday."));
    dovecot->save(me, "INBOX",
                  plain_mail("Bo <bo@" + domain + ">", me.name, "Club accounts", "<club-2@test.local>",
                             "Tue, 15 Dec 2026 09:00:00 +0000", "The figures for the year."));
    dovecot->save(me, "INBOX",
                  plain_mail("Cy <cy@elsewhere.test>", me.name, "Dinner plans", "<dinner@test.local>",
                             "Wed, 16 Dec 2026 09:00:00 +0000", "Shall we meet at eight?"));
    const std::string id = save_imap_account(me);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(fetch_inbox(id)["ok"], true);
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(choose_account(me.name));
    ASSERT_TRUE(shown("Dinner plans")) << body_text();

    ASSERT_TRUE(open_settings_tab("Email addresses"));
    ASSERT_TRUE(shown("Sort the inbox into categories"));
    ASSERT_TRUE(act(R"(
      const label = [...document.querySelectorAll('label')].find((l) => l.innerText.includes('Sort the inbox into categories'));
      const box = label && label.querySelector('input[type=checkbox]');
      if (!box) return false;
      if (!box.checked) box.click();
      return true;)",
                    json::array()))
        << body_text();
    ASSERT_TRUE(click("Add a rule"));
    ASSERT_TRUE(choose("[data-editor=rule] select[aria-label='Condition 1']", "domain"));
    ASSERT_TRUE(type("[data-editor=rule] input[aria-label='Value of condition 1']", domain));
    ASSERT_TRUE(until([] {
        try {
            const auto option = corvane_test::element_of(run(R"(
              const s = [...document.querySelectorAll('[data-editor=rule] label select')].pop();
              return (s && [...s.options].find((o) => o.value === 'promotions')) || null;)"));
            if (!option) return false;
            session().click(*option);
            return run("return [...document.querySelectorAll('[data-editor=rule] label select')].pop().value;") ==
                   "promotions";
        } catch (const std::exception&) {
            return false;
        }
    }));
    ASSERT_TRUE(shown("2 received emails match")) << body_text();
    ASSERT_TRUE(click_in("[data-editor=rule]", "Save"));
    ASSERT_TRUE(shown("Rules saved: 2 emails re-sorted.")) << body_text();
    EXPECT_TRUE(close_settings());

    // The inbox's category rows: the club's mail under Promotions, the rest in Primary.
    auto listed = [](const std::string& title, const std::vector<std::string>& want) {
        return until([&] {
            if (run(kClickSelector, json::array({"nav button[title='" + title + "']"})) != true) return false;
            json rows = run(kRows);
            if (rows.size() != want.size()) return false;
            for (const auto& w : want) {
                bool found = false;
                for (const auto& r : rows) found = found || r.get<std::string>().find(w) != std::string::npos;
                if (!found) return false;
            }
            return true;
        });
    };
    const std::vector<std::string> club = {"Club meeting", "Club accounts"};
    EXPECT_TRUE(listed("Promotions", club)) << run(kRows).dump();
    EXPECT_TRUE(listed("Primary", {"Dinner plans"})) << run(kRows).dump();
    // Their unread counts follow too.
    auto counted = [](const std::string& title, const std::string& count) {
        return until([&] {
            const json t = run("const b = document.querySelector(arguments[0]); return b ? b.textContent : null;",
                               json::array({"nav button[title='" + title + "']"}));
            return t.is_string() && t.get<std::string>().find(", " + count + " unread") != std::string::npos;
        });
    };
    EXPECT_TRUE(counted("Promotions", "2")) << body_text();
    EXPECT_TRUE(counted("Primary", "1")) << body_text();
}

// ----------------------------------------------------------- certificates

TEST_F(AccountSettingsWindowE2e, AnImportedCertificateShowsItsHolderAndFingerprintAndIsRemoved) {
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const auto me = postfix->new_user("certs");
    ASSERT_FALSE(save_imap_account(me).empty());
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(open_settings_tab("Corvane account"));
    ASSERT_TRUE(shown("No certificate imported."));

    const std::string b64 = velta::base64_encode(corvane_test::OpensslFixtures::get().bytes("default.p12"));
    ASSERT_EQ(run(corvane_test::kChooseP12Script,
                  json::array({b64})),
              1);
    ASSERT_TRUE(type("input[type=password][aria-label='File password']", "secret"));
    ASSERT_TRUE(click("Import"));
    ASSERT_TRUE(until([] { return run("return document.querySelectorAll('[data-certificate]').length;") == 1; }))
        << body_text() << window->log();
    const json listed = window->invoke("smime_certificates");
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    const json cert = listed["value"][0];
    const json rows = run(R"(
      const out = {};
      for (const dt of document.querySelectorAll('[data-certificate] dt')) out[dt.innerText] = dt.nextElementSibling.innerText;
      return out;)");
    ASSERT_TRUE(rows.contains("Holder")) << rows.dump();
    EXPECT_EQ(rows["Holder"], cert["subject"]) << rows.dump();
    EXPECT_NE(rows["Holder"].get<std::string>().find("alice"), std::string::npos) << rows.dump();
    ASSERT_TRUE(rows.contains("Fingerprint (SHA-256)")) << rows.dump();
    auto hex = [](std::string s) {
        std::string out;
        for (char c : s)
            if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    EXPECT_EQ(hex(rows["Fingerprint (SHA-256)"]), hex(cert["fingerprint"])) << rows.dump();
    EXPECT_EQ(hex(cert["fingerprint"]).size(), 64u) << cert.dump();

    corvane_test::MessageBoxAnswer box(*window);
    ASSERT_TRUE(click_on("[data-certificate] button[aria-label^='Remove']"));
    ASSERT_TRUE(box.answer(true)) << window->log();
    ASSERT_TRUE(shown("Certificate removed.")) << body_text();
    EXPECT_TRUE(until([] { return run("return document.querySelectorAll('[data-certificate]').length;") == 0; }));
    EXPECT_TRUE(shown("No certificate imported."));
    EXPECT_EQ(window->invoke("smime_certificates")["value"], json::array());
    EXPECT_TRUE(close_settings());
}

// ------------------------------------------------------------ add address

// "Add an address" in the settings focuses the address field at every opening of a
// session, not only the first: what a person types at once lands in it.
TEST_F(AccountSettingsWindowE2e, AddAnAddressFocusesTheAddressFieldAtEveryOpening) {
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const auto me = postfix->new_user("adds");
    ASSERT_FALSE(save_imap_account(me).empty());
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    // Real clicks, which also move the focus as a person's do (the earlier
    // cases' accounts push "Add an address" down).
    constexpr const char* kAddressField = R"(
      const f = document.querySelector('[role=dialog] #setup-email');
      if (!f) return null;
      const a = document.activeElement;
      return { value: f.value, focused: a === f, focus: a ? a.outerHTML.slice(0, 120) : null };)";
    for (int opening = 1; opening <= 3; ++opening) {
        const std::string where = "opening " + std::to_string(opening) + ": ";
        ASSERT_TRUE(x_click_button("nav", "Settings")) << where << body_text();
        ASSERT_TRUE(x_click_button("[role=dialog]", "Email addresses")) << where << body_text();
        ASSERT_TRUE(x_click_button("[role=dialog]", "Add an address")) << where << body_text();
        json field;
        ASSERT_TRUE(until([&] { return (field = run(kAddressField)).is_object(); })) << where << body_text();
        const std::string typed = "friend" + std::to_string(opening) + "@example.org";
        ASSERT_TRUE(corvane_test::x_type(*window, typed));
        EXPECT_TRUE(until([&] { return (field = run(kAddressField)).is_object() && field["value"] == typed; }))
            << where << field.dump();
        EXPECT_EQ(field["focused"], true) << where << field.dump();
        if (opening == 3)
            corvane_test::check_view(*window, "add_address",
                                     {{{"the address field", "[role=dialog] #setup-email"}},
                                      {{"the address field", "[role=dialog] #setup-email"}}});
        // Half filled, Escape asks first: keeping on editing keeps what was typed, discarding closes.
        if (opening == 1) {
            corvane_test::MessageBoxAnswer keep(*window);
            ASSERT_TRUE(corvane_test::x_key(*window, "Escape"));
            ASSERT_TRUE(keep.answer(false)) << where << "Escape asked nothing";
            EXPECT_TRUE(until([&] { return (field = run(kAddressField)).is_object() && field["value"] == typed; }))
                << where << field.dump();
        }
        corvane_test::MessageBoxAnswer discard(*window);
        ASSERT_TRUE(corvane_test::x_key(*window, "Escape"));
        ASSERT_TRUE(discard.answer(true)) << where << "Escape asked nothing";
        ASSERT_TRUE(until([&] { return run(kAddressField).is_null(); })) << where << body_text();
    }
}

// --------------------------------------------------------------- contacts

TEST_F(AccountSettingsWindowE2e, ACardDavServerImportsContactsIntoTheAddressBookAndTheComposer) {
    auto& radicale = velta::test::RadicalePeer::shared();
    const auto user = radicale.new_user("book");
    const std::string home = "/" + user.name + "/";
    ASSERT_EQ(radicale.make_book(user, home + "people/", std::string("People")) / 100, 2);
    auto vcard = [](const std::string& uid, const std::string& fn, const std::string& email) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + fn + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n";
    };
    ASSERT_EQ(radicale.put_vcard(user, home + "people/zoe.vcf", vcard("zoe", "Zoé Windowbook", "zoe@book.example")) / 100, 2);
    ASSERT_EQ(radicale.put_vcard(user, home + "people/max.vcf", vcard("max", "Max Windowbook", "max@book.example")) / 100, 2);
    const auto me = postfix->new_user("contacts");
    ASSERT_FALSE(save_imap_account(me).empty());
    window->load();
    ASSERT_TRUE(layout_shown()) << body_text();
    ASSERT_TRUE(choose_account(me.name));

    ASSERT_TRUE(open_settings_tab("Contacts"));
    ASSERT_TRUE(click("Add a server"));
    const std::string form = "form[aria-label='Add a contact server']";
    constexpr const char* kServerField = R"(
      const inputs = [...document.querySelectorAll(arguments[0] + ' input')];
      return inputs.length < 3 ? null : inputs[arguments[1]];)";
    ASSERT_TRUE(steps().type_into(kServerField, json::array({form, 0}), radicale.base_url()));
    ASSERT_TRUE(steps().type_into(kServerField, json::array({form, 1}), user.name));
    ASSERT_TRUE(steps().type_into(kServerField, json::array({form, 2}), user.password));
    ASSERT_TRUE(click_in(form, "Add and import"));
    // The source is named after its one book and the server.
    ASSERT_TRUE(shown("People (127.0.0.1): 2 addresses imported.")) << body_text();
    EXPECT_TRUE(shown("2 addresses, read"));
    ASSERT_TRUE(type("input[type=search][aria-label='Search for a name or an address']", "windowbook"));
    EXPECT_TRUE(until([] {
        const json t = run(kTextOf, json::array({"ul[data-contacts]"}));
        return t.is_string() && t.get<std::string>().find("Zoé Windowbook") != std::string::npos &&
               t.get<std::string>().find("max@book.example") != std::string::npos;
    })) << body_text();
    EXPECT_TRUE(close_settings());

    // The recipient field suggests them.
    ASSERT_TRUE(until([] { return run("return !document.querySelector('[role=dialog]');") == true; }));
    ASSERT_TRUE(click("Compose"));
    ASSERT_TRUE(type("[role=combobox][aria-label='To']", "windowbook"));
    EXPECT_TRUE(until([] {
        const json t = run(kTextOf, json::array({"[role=listbox]"}));
        return t.is_string() && t.get<std::string>().find("Zoé Windowbook") != std::string::npos;
    })) << body_text();
    window->load();
}

}  // namespace
}  // namespace account_settings_window_e2e
