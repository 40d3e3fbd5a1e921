// The Corvane account's automatic verification in the real window, against
// the services' stand-in, the private Postfix and Dovecot: a sign-up for the
// address of a local IMAP account signs in with nothing typed once the
// verification mail arrives (through Postfix into INBOX, or stored in Junk),
// and that mail alone is marked read; an added address is verified the
// same way; a second profile signing in gets the account key back from the
// backup the first uploaded; the data export is written where the save
// dialog said; the deletion asks the password; a verification left pending
// is finished after the program starts again.
// One window (and the second profile for the restore) serves the group; the
// cases follow one another.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/base64.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/db/vltr_identities.h"
#include "support/corvane_window.h"
#include "support/fake_maker_services.h"
#include "support/file_dialog_portal.h"
#include "support/manual_clock.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/verification_mail.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"
#include "veltatransfer/autoverify/pending_request.h"
#include "veltatransfer/identity/identity_helpers.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;
using velta::test::DovecotUser;
using velta::test::FakeAccount;
using velta::test::FakeServicesModel;

namespace service_account_autoverify_e2e {
namespace {

// Drives sign-up, restore, export and deletion through the page's visible labels, then checks the
// outcome in up to three other places: the services' model, the mailbox flags and the profile's
// database. The fixture holds the servers, the mailboxes and the window as static state, and the
// cases hand that state on. The first leaves inbox_user signed in, the second and third use that
// account, and the fourth deletes it. The fifth ends signed in as resumed_user, and the last adds
// an address to that account. The cases therefore have to run in the order they are written, and
// one picked out alone finds the wrong page.
auto* const kBus = corvane_test::window_bus();

// Every account of the group gets this password. The wording is distinctive so that a plain text
// search of requests, log and export cannot hit it by chance, and at 17 characters it passes the
// form's minimum of 8.
constexpr const char* kTyped = "typed only here 7";

// An element that exists but is not displayed has no offsetParent, so it gives null just as a
// missing one does.
constexpr const char* kTextOf = R"(
  const el = document.querySelector(arguments[0]);
  return el && el.offsetParent !== null ? el.innerText : null;)";

// Its only use is to give this suite its own instantiation of WindowSuite, so the template's
// static members are not shared with a suite that uses another tag.
struct AutoVerifyTag {};

class ServiceAccountAutoVerifyWindowE2e : public corvane_test::WindowSuite<AutoVerifyTag> {
protected:
    // Owned here and shared by both windows, so what the first profile uploads is there for the
    // second to fetch.
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline DovecotUser inbox_user;
    static inline DovecotUser junk_user;
    static inline DovecotUser resumed_user;
    static inline DovecotUser added_user;
    // Base64 of the public key of the identity seeded in the first profile. The first case
    // publishes it in the services' model, so the account there and the device hold the same key.
    static inline std::string identity_public;

    // Builds from the outside in: mailboxes, services, portal, then the window, whose seeding
    // needs the addresses of the others.
    static void SetUpTestSuite() {
        postfix = &velta::test::PostfixPeer::shared();
        inbox_user = postfix->new_user("signup");
        junk_user = postfix->new_user("junkside");
        resumed_user = postfix->new_user("resumed");
        added_user = postfix->new_user("added");
        FakeServicesModel model = velta::test::default_services_model();
        // Codes are handed out in this order, one per verification asked: inbox_user, junk_user,
        // resumed_user, added_user. The cases expect them in the mail subjects, 314159 as "314
        // 159" for instance, so a further sign-up in between would shift all later expectations.
        model.next_codes = {"314159", "271828", "161803", "577215"};
        services = std::make_unique<velta::test::FakeMakerServices>(false, std::move(model));
        std::string why;
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        // Without the portal no window is started; the reason is left in failure and the rest of
        // the set-up is skipped.
        if (!portal) {
            failure = "the file-chooser portal: " + why;
            return;
        }
        velta::test::ManualClock clock;
        // The identity is made for inbox_user's address because that is the account whose key
        // backup the first two cases follow.
        const auto identity = velta::transfer::VltrIdentity::generate(inbox_user.name, clock);
        identity_public = velta::base64_encode(identity.ed25519_public);
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            corvane_test::seed_api_base_url(w, services->api_base_url());
            // Errors inside the callback are kept apart from seeded, which is assigned only when
            // the helper returns and would overwrite them. They are merged afterwards, and the
            // helper's own error wins.
            std::string fault;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                (void)velta::storage::db_set_setting(db, "directory_base_url", services->directory_base_url());
                if (auto r = velta::storage::db_save_vltr_identity(db, velta::transfer::vltr_identity_key_record(identity));
                    !r.ok())
                    fault = r.error().text();
                int n = 0;
                for (const DovecotUser* u : {&inbox_user, &junk_user, &resumed_user, &added_user}) {
                    // The ids run from acc-1 to acc-4 in the order of this list. The password loop
                    // below counts the same way, so both orders have to change together or a
                    // mailbox gets another one's password.
                    velta::Account a = postfix->account_for(*u, "acc-" + std::to_string(++n));
                    a.created_at = 1765000000 + n;
                    if (auto r = velta::storage::db_save_account(db, a, false); !r.ok()) fault = r.error().text();
                }
            });
            if (seeded.empty()) seeded = fault;
            // Stops at the first error, so seeded keeps the message that explains the failure.
            for (int n = 1; n <= 4 && seeded.empty(); ++n) {
                const DovecotUser& u = n == 1 ? inbox_user : n == 2 ? junk_user : n == 3 ? resumed_user : added_user;
                seeded = corvane_test::store_window_password("acc-" + std::to_string(n), u.password);
            }
        };
        // The window gets the portal's environment at its start, which is why the portal has to be
        // running before this point.
        start_window("service_account_autoverify_e2e", corvane_test::FileDialogPortal::env(), seed);
        settle_seeded(seeded);
    }
    // The base's teardown goes first, while the portal and the services still exist; these then go
    // in the reverse order of their creation. The postfix pointer refers to a shared instance and
    // is not released here.
    static void TearDownTestSuite() {
        WindowSuite::TearDownTestSuite();
        portal.reset();
        services.reset();
    }

    // The overloads that take a window serve the second profile and the first alike; the short
    // forms below always mean the suite's own window.
    static corvane_test::PageSteps steps(CorvaneWindow& w) { return corvane_test::PageSteps(w); }
    static corvane_test::PageSteps steps() { return steps(*window); }
    static bool click(const std::string& label) { return steps().click(label); }
    static bool shown(const std::string& text) { return steps().shown(text); }
    static bool until(const std::function<bool()>& done) { return steps().until(done); }
    static std::string body_text(CorvaneWindow& w) {
        return w.session().execute("return document.body.innerText;").get<std::string>();
    }
    static std::string body_text() { return body_text(*window); }
    // Missing, hidden and empty elements all give an empty string, so a poll that looks for a text
    // simply goes on waiting.
    static std::string text_of(const std::string& selector) {
        const json v = run(kTextOf, json::array({selector}));
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    static void scroll_to(const std::string& selector) {
        run("const el = document.querySelector(arguments[0]); if (el) el.scrollIntoView({block: 'center'});",
            json::array({selector}));
    }
    // Waits for the Settings button before clicking, since the page may still be loading after a
    // start or a restart. The chain stops at the first step that fails.
    static bool open_panel(CorvaneWindow& w) {
        auto s = steps(w);
        return s.until([&] {
                   return w.session().execute("return !!document.querySelector(\"button[aria-label='Settings']\");") ==
                          true;
               }) &&
               s.click("Settings") && s.click("Corvane account");
    }
    // Types the address and the password into the shown form and presses its button.
    static bool fill_and_press(CorvaneWindow& w, const std::string& email, const std::string& button) {
        // Fills whichever form is shown; the sign-up and sign-in forms share these field labels,
        // so the caller has to bring up the right one first.
        auto s = steps(w);
        return s.type("input[aria-label='email address']", email) &&
               s.type("input[aria-label='password (min. 8 characters)']", kTyped) && s.click(button);
    }
    // Needs a signed-out page with the panel open. The panel shows the sign-in form first, hence
    // the click that switches to sign-up.
    static bool sign_up(const std::string& email) {
        if (!shown("Corvane sign-in") || !click("No account? Sign up")) return false;
        return fill_and_press(*window, email, "Sign up");
    }
    // The code the stand-in issued for `email`, once it has.
    static std::optional<velta::test::IssuedCode> issued_for(const std::string& email) {
        std::optional<velta::test::IssuedCode> found;
        until([&] {
            // The loop does not stop at a match, so of several codes for one address the last in
            // the list is returned. If none turns up before the polling ends, the result is empty
            // and callers must check it.
            services->with_model([&](FakeServicesModel& m) {
                for (const auto& c : m.issued_codes)
                    if (c.email == email) found = c;
            });
            return found.has_value();
        });
        return found;
    }
    // Asks the services' model, not the page, so it holds whatever view is open. An unknown
    // account and an unknown address both count as not verified.
    static bool address_verified(const std::string& email) {
        return services->with_model([&](FakeServicesModel& m) {
            FakeAccount* a = m.account_of_address(email);
            if (!a) return false;
            for (const auto& x : a->addresses)
                if (x.email == email) return x.verified;
            return false;
        });
    }
    // Reads the profile's database through the seeding helper, although nothing is written. On an
    // error it returns an empty store, which would satisfy a wait for emptiness; the recorded
    // failure is what still fails the case.
    static velta::autoverify::PendingStore pending() {
        velta::autoverify::PendingStore out;
        const std::string fault = corvane_test::seed_window_database(
            *window, [&](velta::storage::Db& db) { out = velta::autoverify::load_pending_autoverify(db); });
        if (!fault.empty()) ADD_FAILURE() << fault;
        return out;
    }
    // The \Seen state of every mail of the folder, by subject.
    static std::map<std::string, bool> seen_by_subject(const DovecotUser& user, const std::string& folder) {
        auto& store = postfix->mailstore();
        std::map<std::string, bool> out;
        for (std::uint32_t uid : store.search_uids(user, folder)) {
            const std::string raw = postfix->fetch_raw(user, uid, folder);
            const auto at = raw.find("Subject: ");
            // The 9 is the length of "Subject: ". With the header at 40 and the line end at 70,
            // the text starts at 49 and runs for 70 - 40 - 9 = 21 characters. A mail without a
            // subject is listed under its whole raw text.
            const std::string subject =
                at == std::string::npos ? raw : raw.substr(at + 9, raw.find_first_of("\r\n", at) - at - 9);
            out[subject] = store.flags_of(user, folder, uid).find("\\Seen") != std::string::npos;
        }
        return out;
    }
};

TEST_F(ServiceAccountAutoVerifyWindowE2e, ASignUpForALocalMailboxIsVerifiedFromTheInboxWithNothingTyped) {
    // A look-alike from another sender waits in the inbox already.
    postfix->mailstore().save(inbox_user, "INBOX",
                              "From: Corvane <verify@corvane.test.example>\r\nTo: " + inbox_user.name +
                                  "\r\nSubject: Votre code Corvane : 999 999\r\nDate: Fri, 18 Dec 2026 10:00:00 +0000\r\n"
                                  "Message-ID: <lookalike@example>\r\n\r\nVotre code : 999 999\r\n");
    ASSERT_TRUE(open_panel(*window)) << body_text();
    ASSERT_TRUE(sign_up(inbox_user.name)) << body_text();
    ASSERT_TRUE(shown("Corvane reads it in this mailbox as soon as it arrives")) << body_text();
    corvane_test::check_view(*window, "account_verify_auto",
                             {{{"the automatic note", "[data-tab=account] p[role=status]"},
                               {"the code field", "input[aria-label='Verification code']"}},
                              {}});

    // The code is taken from the services' model rather than from the page, so the mail can be
    // built while the form stays untouched.
    const auto issued = issued_for(inbox_user.name);
    ASSERT_TRUE(issued);
    ASSERT_TRUE(issued->nonce);
    EXPECT_EQ(issued->nonce->size(), 64u);
    // The account key published for the account: the sign-in that follows
    // uploads this device's backup.
    services->with_model([&](FakeServicesModel& m) {
        // The model's first account serves as a template for a complete key, of which only the
        // public key and the addresses are replaced. This has to happen before the mail is
        // submitted: from then on verification and sign-in can follow at any moment.
        velta::test::FakeKey key = *m.accounts[0].key;
        key.ed25519 = identity_public;
        key.emails = {inbox_user.name};
        m.account_of_address(inbox_user.name)->key = key;
    });
    // An empty string means that Postfix took the mail; otherwise it holds the reason.
    const std::string sent = velta::test::submit_through_postfix(*postfix, inbox_user,
                                                                 velta::test::verification_mail(*issued, std::time(nullptr)));
    ASSERT_EQ(sent, "");

    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    EXPECT_TRUE(address_verified(inbox_user.name));
    EXPECT_EQ(window->invoke("get_directory_status")["value"]["loggedIn"], true);
    EXPECT_TRUE(shown("Enabled: on a new device, sign in with your Corvane password")) << body_text();
    // Read once, without polling. The wait for the "Enabled" text just above is what gives the
    // upload time to finish.
    EXPECT_TRUE(services->with_model(
        [&](FakeServicesModel& m) { return m.account_of_address(inbox_user.name)->key_backup.has_value(); }));
    scroll_to("[data-tab=account] h5");
    corvane_test::check_view(*window, "account_view_backup_saved",
                             {{{"the verified address", "[data-tab=account] li span.rounded-full"}}, {}});

    // The look-alike has to stay unread: this shows that the program picked the mail by more than
    // its subject and folder. The flags are read once, so the marking must be done by the time the
    // account view is complete.
    EXPECT_EQ(seen_by_subject(inbox_user, "INBOX"),
              (std::map<std::string, bool>{{"Votre code Corvane : 314 159", true},
                                           {"Votre code Corvane : 999 999", false}}));
    // Polled, because the request may be cleared a little after the page has changed.
    EXPECT_TRUE(until([] { return pending().empty(); }));
    // The password goes, as the service's contract has it, in the bodies of
    // the sign-up, the sign-in and the backup upload alone: never in a
    // target or a header, nor in the program's log.
    const std::set<std::string> carrying = {"POST /v1/account/signup", "POST /v1/account/login",
                                            "PUT /v1/account/key-backup"};
    for (const auto& r : services->requests()) {
        const std::string call = r.method + " " + r.target;
        EXPECT_EQ(call.find(kTyped), std::string::npos) << call;
        for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(kTyped), std::string::npos) << call << " " << name;
        if (!carrying.contains(call)) {
            EXPECT_EQ(r.body.find(kTyped), std::string::npos) << call;
        }
    }
    EXPECT_FALSE(window->log_contains(kTyped));
}

// The only link between the two profiles is the services' model: this one starts with no identity
// and no copy of the first one's database, so an identity found after the sign-in must have come
// through it.
TEST_F(ServiceAccountAutoVerifyWindowE2e, ASecondProfileSigningInGetsTheKeyBackFromTheBackup) {
    std::string seeded;
    // Started directly rather than through start_window, so this case checks the skip, the failure
    // and the seeding result itself, in that order, before it uses the window.
    auto started = CorvaneWindow::start("service_account_autoverify_e2e_second", {}, [&](const CorvaneWindow& w) {
        corvane_test::seed_api_base_url(w, services->api_base_url());
        std::string fault;
        seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
            (void)velta::storage::db_set_setting(db, "directory_base_url", services->directory_base_url());
            // A mailbox of its own, so that the main view opens rather than the first start's.
            velta::Account a;
            a.id = "elsewhere";
            a.email = "elsewhere@example.org";
            a.imap_host = "localhost";
            a.imap_port = 9;
            a.smtp_host = "localhost";
            a.smtp_port = 9;
            a.created_at = 1765000000;
            if (auto r = velta::storage::db_save_account(db, a, false); !r.ok()) fault = r.error().text();
        });
        if (seeded.empty()) seeded = fault;
    });
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    ASSERT_EQ(seeded, "");
    CorvaneWindow& second = *started.window;
    // The steps find controls by their English labels, so the language has to be set before the
    // first click.
    second.invoke("set_ui_language", {{"code", "en"}});
    // The starting point for the count of one below: without it, an identity made at the start
    // could pass for a restored one.
    ASSERT_EQ(second.invoke("list_vltr_identities")["value"], json::array());

    ASSERT_TRUE(open_panel(second)) << body_text(second);
    ASSERT_TRUE(steps(second).shown("Corvane sign-in")) << body_text(second);
    ASSERT_TRUE(fill_and_press(second, inbox_user.name, "Sign in"));
    ASSERT_TRUE(steps(second).shown("My Corvane account")) << body_text(second);
    EXPECT_TRUE(steps(second).shown("Account key recovered: your mailboxes are arriving through sync."))
        << body_text(second);
    // Read once; the wait for the "recovered" text has already shown that the restore is over.
    const json identities = second.invoke("list_vltr_identities");
    ASSERT_EQ(identities["value"].size(), 1u) << identities.dump();
    EXPECT_EQ(identities["value"][0]["email"], inbox_user.name) << identities.dump();
    second.session().execute("const el = document.querySelector('[data-tab=account] p[role=status]');"
                             "if (el) el.scrollIntoView({block: 'center'});");
    corvane_test::check_view(second, "account_view_key_restored",
                             {{{"the recovered text", "[data-tab=account] p[role=status]"}}, {}});
    second.finish(HasFailure());
}

// Runs on the session the first case left open, and goes through the dialog twice, first with a
// path and then with a cancellation.
TEST_F(ServiceAccountAutoVerifyWindowE2e, TheExportIsWrittenWhereTheSaveDialogSaid) {
    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    const auto path = window->out_dir() / "export.json";
    // Removes a file left by an earlier run, so that its existence later proves that this export
    // wrote it.
    std::filesystem::remove(path);
    // The answer has to be queued before the click, since the dialog is answered as soon as the
    // program asks.
    portal->answer_next({path.string()});
    scroll_to("[data-tab=account] button.btn-ghost");
    ASSERT_TRUE(click("Export my data"));
    ASSERT_TRUE(shown("Data exported.")) << body_text();
    ASSERT_TRUE(std::filesystem::exists(path));
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string text = bytes.str();

    const auto asked = portal->asked();
    // Counts every dialog since the portal started, so a case placed earlier that opens one would
    // break this check and the count of two below.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "SaveFile");
    char today[16];
    const std::time_t now = std::time(nullptr);
    // The suggested name carries the day in UTC, not local time. The day takes 10 characters and a
    // terminator, which fit the 16 bytes.
    std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
    EXPECT_EQ(asked[0].current_name, std::string("corvane-mes-donnees-") + today + ".json");

    // The service's document first, its keys sorted, two-space indented;
    // no final newline.
    EXPECT_EQ(text.find("{\n  \"corvaneAccount\": {\n    \"a\": {\n      \"c\": [\n        3,\n        2\n      ],\n"
                        "      \"z\": true\n    },\n    \"b\": 1\n  },"),
              0u)
        << text;
    // The prefix compared above also shows that only keys are sorted: the array keeps its order of
    // 3, then 2.
    EXPECT_NE(text.back(), '\n');
    // Throws on malformed JSON, which fails the case, so the whole file is checked and not just
    // its beginning.
    const json doc = json::parse(text);
    EXPECT_TRUE(doc.contains("exportedAt") && doc.contains("format") && doc.contains("thisDevice")) << text;
    std::string token;
    ASSERT_EQ(corvane_test::seed_window_database(*window, [&](velta::storage::Db& db) {
                  auto stored = velta::storage::db_get_setting(db, "directory_session_token");
                  if (stored.ok() && *stored) token = **stored;
              }),
              "");
    // Checked before the search because an empty string is found at position 0 of any text and
    // would look like a leaked token.
    ASSERT_FALSE(token.empty());
    for (const std::string& secret : {token, std::string(kTyped), inbox_user.password})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // A cancelled dialog writes nothing and says nothing.
    portal->answer_next({});
    ASSERT_TRUE(click("Export my data"));
    // The second request shows that the dialog was really asked for. Only after that does waiting
    // for the button mean anything, as it is also enabled before the click takes effect.
    ASSERT_TRUE(until([] { return portal->asked().size() == 2; }));
    // Done once the button is back.
    ASSERT_TRUE(until([] {
        return run("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Export my data' && !b.disabled);") == true;
    }));
    // An absence can only be checked once the export has ended, hence the two waits before it.
    EXPECT_EQ(body_text().find("Export failed"), std::string::npos) << body_text();
}

// Tries a wrong password first and checks that nothing changed, then the right one. It ends signed
// out, which the next case relies on.
TEST_F(ServiceAccountAutoVerifyWindowE2e, TheDeletionAsksThePasswordAndReturnsToTheSignInForm) {
    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    scroll_to("[data-tab=account] button.text-rose-700");
    ASSERT_TRUE(click("Delete my Corvane account"));
    ASSERT_TRUE(steps().type("input[aria-label='Account password, to confirm']", "not the password"));
    ASSERT_TRUE(click("Delete permanently"));
    ASSERT_TRUE(until([] { return text_of("[data-tab=account] [role=alert]").find("incorrect password") != std::string::npos; }))
        << body_text();
    // Reads both deletion marks, the service's and the directory's. The account is looked up
    // without a null check, so the model has to keep a deleted account findable by its address.
    const auto deleted = [] {
        return services->with_model([](FakeServicesModel& m) {
            FakeAccount* a = m.account_of_address(inbox_user.name);
            return std::pair{a->service_deleted, a->directory_deleted};
        });
    };
    // The refusal must come before either half is deleted; a pair of true and false would mean an
    // account half gone.
    EXPECT_EQ(deleted(), (std::pair{false, false}));
    EXPECT_EQ(window->invoke("get_directory_status")["value"]["loggedIn"], true);
    scroll_to("input[aria-label='Account password, to confirm']");
    corvane_test::check_view(*window, "account_delete_refused",
                             {{{"the password field", "input[aria-label='Account password, to confirm']"},
                               {"the refusal", "[data-tab=account] [role=alert]"}},
                              {}});

    ASSERT_TRUE(steps().type("input[aria-label='Account password, to confirm']", kTyped));
    ASSERT_TRUE(click("Delete permanently"));
    ASSERT_TRUE(shown("Corvane sign-in")) << body_text();
    EXPECT_EQ(deleted(), (std::pair{true, true}));
    EXPECT_EQ(window->invoke("get_directory_status")["value"]["loggedIn"], false);
}

// Covers two accounts in turn. The sign-out between them is needed because the sign-up form is
// only reached from a signed-out page.
TEST_F(ServiceAccountAutoVerifyWindowE2e, TheMailIsFoundInJunkAndARequestLeftPendingOutlivesARestart) {
    ASSERT_TRUE(shown("Corvane sign-in")) << body_text();
    ASSERT_TRUE(sign_up(junk_user.name)) << body_text();
    const auto junk_code = issued_for(junk_user.name);
    ASSERT_TRUE(junk_code);
    // Stored straight into Junk without passing through Postfix, so INBOX never holds this mail
    // and a search limited to INBOX would not find it.
    postfix->mailstore().save(junk_user, "Junk", velta::test::verification_mail(*junk_code, std::time(nullptr)));
    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    EXPECT_TRUE(address_verified(junk_user.name));
    EXPECT_EQ(seen_by_subject(junk_user, "Junk"),
              (std::map<std::string, bool>{{"Votre code Corvane : 271 828", true}}));

    ASSERT_TRUE(click("Sign out"));
    ASSERT_TRUE(shown("Corvane sign-in")) << body_text();

    // No mail yet when the program ends: the request waits in the profile.
    ASSERT_TRUE(sign_up(resumed_user.name)) << body_text();
    const auto resumed_code = issued_for(resumed_user.name);
    ASSERT_TRUE(resumed_code);
    ASSERT_TRUE(shown("Corvane reads it in this mailbox as soon as it arrives")) << body_text();
    // Shows that the request is in the database before the program ends. The wait for the
    // automatic note comes first, so that the sign-up has been answered by then.
    EXPECT_TRUE(pending().contains(resumed_user.name));
    std::string why;
    ASSERT_TRUE(window->restart(why)) << why;
    window->invoke("set_ui_language", {{"code", "en"}});
    // Sent only after the restart, so the program that reads the mail can know of the request only
    // from its profile.
    ASSERT_EQ(velta::test::submit_through_postfix(*postfix, resumed_user,
                                                  velta::test::verification_mail(*resumed_code, std::time(nullptr))),
              "");
    // No panel is opened before this wait: the verification has to go through without the account
    // view being shown.
    ASSERT_TRUE(until([] { return address_verified(resumed_user.name); })) << window->log();
    EXPECT_TRUE(until([] { return pending().empty(); }));
    EXPECT_EQ(seen_by_subject(resumed_user, "INBOX"),
              (std::map<std::string, bool>{{"Votre code Corvane : 161 803", true}}));

    ASSERT_TRUE(open_panel(*window)) << body_text();
    ASSERT_TRUE(shown("Corvane sign-in")) << body_text();
    // The address is verified by now, but the panel of the restarted program still shows the
    // sign-in form, so the password is typed again.
    ASSERT_TRUE(fill_and_press(*window, resumed_user.name, "Sign in"));
    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    // The addresses come once the account is read.
    std::string row;
    EXPECT_TRUE(until([&] {
        // Takes the first list entry of the tab, which is empty until the addresses are loaded, so
        // the poll goes on. Trailing line breaks are cut to leave the address, one line break and
        // "verified".
        row = text_of("[data-tab=account] li");
        while (!row.empty() && row.back() == '\n') row.pop_back();
        return row == resumed_user.name + "\nverified";
    })) << row;
}

TEST_F(ServiceAccountAutoVerifyWindowE2e, AnAddressAddedInTheAccountViewIsVerifiedTheSameWay) {
    // Signed in as the account the case before verified.
    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    ASSERT_TRUE(steps().type("input[aria-label='add an address to the account']", added_user.name));
    ASSERT_TRUE(click("Address"));
    ASSERT_TRUE(shown("Corvane reads it in this mailbox as soon as it arrives")) << body_text();
    corvane_test::check_view(*window, "account_add_address_auto",
                             {{{"the automatic note", "[data-tab=account] p[role=status]"},
                               {"the code field", "input[aria-label='Verification code']"}},
                              {}});
    // This takes the fourth and last of the queued codes, 577215.
    const auto added_code = issued_for(added_user.name);
    ASSERT_TRUE(added_code);
    ASSERT_EQ(velta::test::submit_through_postfix(*postfix, added_user,
                                                  velta::test::verification_mail(*added_code, std::time(nullptr))),
              "");
    ASSERT_TRUE(until([] { return address_verified(added_user.name); })) << window->log();
    // The account's rows among the tab's lists.
    ASSERT_TRUE(until([] {
        const json rows = run("return [...document.querySelectorAll('[data-tab=account] li')].map((li) => li.innerText.trim());");
        int found = 0;
        // A row equals at most one of the two texts, so each adds 0 or 1, and entries of the tab's
        // other lists add nothing. The sum is 2 once both addresses are shown as verified.
        for (const auto& r : rows) found += r == resumed_user.name + "\nverified" || r == added_user.name + "\nverified";
        return found == 2;
    })) << body_text();
    const json me = window->invoke("directory_me");
    ASSERT_EQ(me["ok"], true) << me.dump();
    // The rows above could hide a further address; the count from the service's own answer rules
    // that out.
    EXPECT_EQ(me["value"]["addresses"].size(), 2u) << me.dump();
    EXPECT_EQ(seen_by_subject(added_user, "INBOX"), (std::map<std::string, bool>{{"Votre code Corvane : 577 215", true}}));
}

}  // namespace
}  // namespace service_account_autoverify_e2e
