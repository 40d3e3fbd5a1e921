// A person's first minutes in the real window: a fresh profile opens the set-up wizard,
// which shows the servers discovery found (discovery asks the fake mail API on loopback),
// and as the person's own once they are typed by hand;
// then, with accounts, the settings dialog imports an openssl-made .p12 chosen through
// its file input, changes a POP3 account's options and an account's sender name.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/base64.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/fake_mail_api.h"
#include "support/openssl_fixtures.h"
#include "support/view_check.h"
#include "support/x_input.h"

using corvane_test::CorvaneWindow;
using corvane_test::OpensslFixtures;
using nlohmann::json;

namespace account_setup_e2e {
namespace {

// The page's click script, run with a label as its one argument; it answers true once it has
// clicked.
constexpr const char* kClick = corvane_test::kClickScript;

// Defined above the tests, so window_bus() has been called before gtest knows of any of them; the
// call is what counts, and the pointer is not read below.
auto* const kBus = corvane_test::window_bus();
constexpr auto kWait = std::chrono::seconds(30);

// Hosts are on loopback, so no mail traffic can leave the machine. The id goes out empty, and a
// test that needs the assigned one reads it from the reply of save_account. deleteAfterDays starts
// as null, so a later 30 can come from nothing but the choice made in the select.
json account(const std::string& email, const std::string& protocol) {
    return {{"id", ""}, {"email", email}, {"displayName", nullptr}, {"imapHost", "127.0.0.1"},
            {"imapPort", 9}, {"imapSecurity", "ssl"}, {"smtpHost", "127.0.0.1"}, {"smtpPort", 9},
            {"smtpSecurity", "ssl"}, {"allowInvalidCerts", false}, {"color", "#0F6CBD"}, {"createdAt", 0},
            {"protocol", protocol}, {"pop3", {{"leaveOnServer", true}, {"deleteAfterDays", nullptr}}}};
}

// One window, one profile and one fake API serve the whole suite, so what a test saves is still
// there for the next. The wizard tests therefore stand before the first save_account: gtest runs
// tests in the order of definition unless told to shuffle, and a test that saves an account,
// placed higher up, would take the fresh profile away from them.
class AccountSetupE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<velta::test::FakeMailApi> api;
    static inline std::unique_ptr<CorvaneWindow> window;
    // SetUpTestSuite cannot skip or fail the tests one by one, so it leaves its outcome in these
    // two strings and SetUp turns them into a skip or a failure of each test.
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        OpensslFixtures::get();
        api = std::make_unique<velta::test::FakeMailApi>();
        // Runs inside start() and reads the API's base URL, so the fake API has to exist before
        // the window is started.
        auto seed = [](const CorvaneWindow& w) { corvane_test::seed_api_base_url(w, api->base_url()); };
        auto started = CorvaneWindow::start("account_setup_e2e", {}, seed);
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // With no current suite to ask, the run counts as failed. The window goes before the API,
        // since its page may still be asking that API until it is closed.
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
        api.reset();
    }
    void SetUp() override {
        // Looked at before the window pointer: a start that was skipped gives no window to drive,
        // and the assertion below would report that as a failure.
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }

    // The script is a function body: the elements of args reach it as arguments[0] and on, and
    // what it returns comes back as JSON, so a script without a return value never equals true.
    static json run(const std::string& script, const json& args = json::array()) {
        return window->session().execute(script, args);
    }
    static bool until(const std::function<bool()>& done) { return corvane_test::wait_until(done, kWait); }
    // Looks for a substring, case included, in the rendered text of the whole page. A match may
    // sit in another panel than the one meant, so tests that care about the place read that
    // element's own text.
    static bool shown(const std::string& text) {
        return until([&] {
            return run("return document.body.innerText.includes(arguments[0]);", json::array({text})) == true;
        });
    }
    // Tries again until the script reports a click, so a button that is not drawn yet needs no
    // separate wait.
    static bool click(const std::string& label) {
        return until([&] { return run(kClick, json::array({label})) == true; });
    }
    // From a fresh start through the discovered servers to the editor of
    // their fields, its first field drawn.
    static void to_server_fields() {
        // Loading the page again drops whatever an earlier test or window size left in the wizard.
        // The assertions below leave just this helper when they fail, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        window->load();
        ASSERT_TRUE(shown("Connect your address")) << window->log();
        ASSERT_TRUE(type("#setup-email", "me@example.org"));
        ASSERT_TRUE(click("Continue"));
        ASSERT_TRUE(shown("Servers found and confirmed")) << window->log();
        ASSERT_TRUE(click("Advanced server settings"));
        // The script answers with an object for field 0 once it is there; anything else, null
        // included, keeps the wait going.
        ASSERT_TRUE(until([] { return run(corvane_test::kManualServerFieldScript, json::array({0})).is_object(); }));
    }
    static bool type(const std::string& selector, const std::string& value) {
        return corvane_test::PageSteps(*window, kWait).type(selector, value);
    }
};

TEST_F(AccountSetupE2e, AFreshProfileOpensTheWizardWhichShowsTheDiscoveredServers) {
    // No load() here: this is the page exactly as the program opened it on the new profile.
    ASSERT_TRUE(shown("Connect your address")) << window->log();
    EXPECT_TRUE(shown("Your passwords stay in this device's keychain."));
    const std::vector<corvane_test::ViewControl> email_step = {{"the title", "#setup-email-title"},
                                                               {"the address field", "#setup-email"}};
    // One list of controls for each view size, the larger first; here both sizes must show the
    // same ones.
    corvane_test::check_view(*window, "setup_email", {email_step, email_step});
    ASSERT_TRUE(type("#setup-email", "me@example.org"));
    ASSERT_TRUE(click("Continue"));
    ASSERT_TRUE(shown("Sign in to your account")) << window->log();
    EXPECT_TRUE(shown("Servers found and confirmed")) << window->log();
    EXPECT_TRUE(shown("imap.example.org:993"));
    EXPECT_EQ(api->targets(), std::vector<std::string>{"/v1/autoconfig/example.org"});
    // The password step says where the password goes and offers no keychain checkbox.
    EXPECT_TRUE(shown("Your password is kept in this device's keychain."));
    // Counted over the whole document, so it has to happen before the manual editor is opened:
    // that editor has a checkbox of its own.
    EXPECT_EQ(run("return document.querySelectorAll('input[type=checkbox]').length;"), 0);
    ASSERT_TRUE(type("#setup-password", "secret"));
    const std::vector<corvane_test::ViewControl> password_step = {
        {"the title", "#setup-password-title"}, {"the password field", "#setup-password"},
        {"the Sign in button", "button[type=submit].btn-primary"}};
    // 600 pixels high, the discovery panel fills the first screen: the form below is scrolled to.
    corvane_test::check_view(*window, "setup_password", {password_step, {password_step[0]}});

    // Servers typed by hand are the person's own: no longer what discovery found.
    ASSERT_TRUE(click("Advanced server settings"));
    ASSERT_TRUE(corvane_test::PageSteps(*window, kWait).fill_manual_servers(993, 465));
    EXPECT_TRUE(shown("Your server settings")) << run("return document.querySelector('[data-panel=discovery]').innerText;");
    // Read from the panel alone, and after the new heading was seen: searched any earlier, the
    // panel could still hold the old sentence and the absence check would fail on a page that was
    // merely slow.
    const json panel = run("return document.querySelector('[data-panel=discovery]').innerText;");
    EXPECT_EQ(panel.get<std::string>().find("found and confirmed"), std::string::npos) << panel;
    EXPECT_NE(panel.get<std::string>().find("localhost:993"), std::string::npos) << panel;
    // The panel above the editor, with the focus out of the field that keeps the editor in view.
    run("document.activeElement.blur(); document.querySelector('[data-panel=discovery]').scrollIntoView({block: 'center'});"
        "return null;");
    const std::vector<corvane_test::ViewControl> own = {{"the servers' heading", "[data-panel=discovery] p"},
                                                        {"the incoming server", "[data-panel=discovery] [data-row=IMAP]"}};
    corvane_test::check_view(*window, "setup_own_servers", {own, own});
}

// The first key a person types in a server field turns the found servers into
// their own: the panel above gets shorter without an empty part, and the
// field under the pointer stays there, at both sizes; the manual editor's
// checkbox takes the dark theme.
TEST_F(AccountSetupE2e, TheFormStaysInPlaceAtTheFirstKeyInAServerField) {
    // An empty string means that keys and clicks can be sent through X; otherwise the text names
    // what is lacking and becomes the skip message.
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string box = "fieldset[data-editor=manual] input[type=checkbox]";
    for (const auto& size : corvane_test::kViewSizes) {
        const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(at);
        // Resized before the wizard is loaded, so the form is laid out at this size from its first
        // step and not adjusted to it halfway.
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        ASSERT_NO_FATAL_FAILURE(to_server_fields());
        // The incoming host field in sight, and where the panel and it are on the screen.
        const char* place = R"(
          const field = document.querySelectorAll('fieldset[data-editor=manual] input.input')[0];
          if (arguments[0]) field.scrollIntoView({ block: 'center' });
          const f = field.getBoundingClientRect();
          const box = document.querySelector('[data-panel=discovery]');
          const panel = box.getBoundingClientRect();
          // Below its last line: its padding, or an empty part kept from the taller box.
          const empty = panel.bottom - box.lastElementChild.getBoundingClientRect().bottom;
          return { x: Math.round(window.screenX + f.left + 12), y: Math.round(window.screenY + f.top + f.height / 2),
                   top: f.top, panel: panel.height, empty, heading: box.querySelector('p').innerText };)";
        // True scrolls the field to the middle before measuring. The readings after the key pass
        // false, because scrolling again would hide the very shift this test looks for. The click
        // point is 12 pixels inside the field's left edge, in screen coordinates: a window at 100
        // and a field at 300.4 give 412.4, rounded to 412.
        const json before = run(place, json::array({true}));
        ASSERT_EQ(before["heading"], "Servers found and confirmed") << before.dump();
        ASSERT_TRUE(corvane_test::x_click(*window, before["x"], before["y"], 1));
        // X sends keys to whatever has the focus, so typing waits until a field of the manual
        // editor holds it.
        ASSERT_TRUE(until([] { return run("return document.activeElement?.matches('fieldset[data-editor=manual] input.input');") == true; }));
        // The click may have put the caret anywhere in the host name; End moves it behind the last
        // character, so the x is appended.
        ASSERT_TRUE(corvane_test::x_key(*window, "End"));
        ASSERT_TRUE(corvane_test::x_type(*window, "x"));
        json after;
        // Heading and measures come from the same script call, so the numbers compared below
        // belong to the moment the new heading was there. The last reading stays in after, for the
        // failure text too.
        ASSERT_TRUE(until([&] { return (after = run(place, json::array({false})))["heading"] == "Your server settings"; }))
            << after.dump();
        EXPECT_LT(after["panel"].get<double>(), before["panel"].get<double>()) << before.dump() << " then " << after.dump();
        // The panel's padding is part of both readings, so they are compared with each other and
        // not with zero; half a pixel is left for rounding. With 16 before, 16.4 passes and 40
        // fails.
        EXPECT_LE(after["empty"].get<double>(), before["empty"].get<double>() + 0.5)
            << "the panel kept an empty part: " << before.dump() << " then " << after.dump();
        // Both tops are relative to the viewport, so a page that scrolls by exactly the height the
        // panel lost leaves them equal.
        EXPECT_NEAR(after["top"].get<double>(), before["top"].get<double>(), 0.5)
            << "the field moved under the pointer: " << before.dump() << " then " << after.dump();

        // The unticked box on the dark theme is drawn in its colours, not the system's white.
        run("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' }); return null;", json::array({box}));
        for (const bool dark : {false, true}) {
            corvane_test::set_dark_theme(*window, dark);
            const std::string png = "setup-own-servers-" + at + (dark ? "-dark.png" : "-light.png");
            const auto colour = corvane_test::painted_colour(*window, box, png);
            ASSERT_TRUE(colour) << png;
            // Three channels of 0 to 255 add up to at most 765. Dark must stay under 300, an
            // average below 100 a channel, and light must exceed 600, an average above 200: plain
            // white gives 765, a grey of 45 gives 135.
            const int sum = (*colour)[0] + (*colour)[1] + (*colour)[2];
            if (dark) EXPECT_LT(sum, 3 * 100) << "the checkbox is drawn light on the dark theme: " << json(*colour).dump();
            else EXPECT_GT(sum, 3 * 200) << json(*colour).dump();
        }
        // The theme belongs to the shared window, so it is put back before the next size and the
        // next test.
        corvane_test::set_dark_theme(*window, false);
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
}

// Typed by hand where the page cannot scroll back what the panel lost, the
// person's own servers' panel takes its own height: no empty part is kept
// from the taller box it replaced, then at either size and in either theme.
TEST_F(AccountSetupE2e, TheOwnServersPanelHasNoEmptyPartLeftFromTheTallerBox) {
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    // Unlike the measure in the test above, padding and border are taken off, so a panel that fits
    // its content gives about 0: bottom at 420, last child ending at 403, padding 16 and border 1
    // leave nothing.
    const char* empty_part = R"(
      const box = document.querySelector('[data-panel=discovery]');
      if (!box) return null;
      const cs = getComputedStyle(box);
      const pad = parseFloat(cs.paddingBottom) + parseFloat(cs.borderBottomWidth);
      return { empty: box.getBoundingClientRect().bottom - box.lastElementChild.getBoundingClientRect().bottom - pad,
               heading: box.querySelector('p').innerText };)";
    // At 1280 x 800 the page holds the form whole: it has nothing to scroll back.
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    ASSERT_NO_FATAL_FAILURE(to_server_fields());
    // Measured without scrolling anything first, since this case depends on a page that stays
    // where it is.
    const json point = run(R"(
      const f = document.querySelectorAll('fieldset[data-editor=manual] input.input')[0];
      const r = f.getBoundingClientRect();
      return [Math.round(window.screenX + r.left + 12), Math.round(window.screenY + r.top + r.height / 2)];)");
    ASSERT_TRUE(corvane_test::x_click(*window, point[0], point[1], 1));
    ASSERT_TRUE(until([] { return run("return document.activeElement?.matches('fieldset[data-editor=manual] input.input');") == true; }));
    ASSERT_TRUE(corvane_test::x_key(*window, "End"));
    ASSERT_TRUE(corvane_test::x_type(*window, "x"));
    json after;
    // While the panel is missing the script returns null; looking up a key in a null value yields
    // another null, which differs from the heading, so the wait goes on.
    ASSERT_TRUE(until([&] { return (after = run(empty_part))["heading"] == "Your server settings"; })) << after.dump();
    EXPECT_LE(after["empty"].get<double>(), 0.5) << "the panel kept an empty part: " << after.dump();
    run("document.activeElement.blur(); return null;");
    // Measured again after each resize, so a height that was right just after the key but wrong in
    // a new layout is found too.
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        run("document.querySelector('[data-panel=discovery]').scrollIntoView({block: 'start'}); return null;");
        EXPECT_LE(run(empty_part)["empty"].get<double>(), 0.5) << size.width;
        corvane_test::screenshot_in_both_themes(
            *window, "setup-own-servers-panel-" + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, {1280, 800}));
}

TEST_F(AccountSetupE2e, TheCertificatesGroupImportsAP12ChosenThroughItsFileInput) {
    json saved = window->invoke("save_account", {{"req", {{"account", account("alice@example.org", "imap")}, {"password", "pw"}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    // The account was saved through the back end without the page taking part, so the page is
    // loaded again to be drawn with it.
    window->load();
    ASSERT_TRUE(click("Settings")) << window->log();
    ASSERT_TRUE(click("Corvane account"));
    ASSERT_TRUE(shown("No certificate imported."));

    // Script arguments travel as JSON, which cannot carry raw bytes, so the file goes as base64.
    // Just its bytes are handed over: the name alice.p12 that the page shows next is given by the
    // script, not by the fixture's default.p12.
    const std::string b64 = velta::base64_encode(OpensslFixtures::get().bytes("default.p12"));
    json chosen = run(corvane_test::kChooseP12Script,
                      json::array({b64}));
    ASSERT_EQ(chosen, 1);
    ASSERT_TRUE(shown("alice.p12"));
    ASSERT_TRUE(type("input[type=password][aria-label='File password']", "secret"));
    ASSERT_TRUE(click("Import"));
    ASSERT_TRUE(until([] { return run("return document.querySelectorAll('[data-certificate]').length;") == 1; }))
        << window->log();
    json card = run("return document.querySelector('[data-certificate]').innerText;");
    EXPECT_NE(card.get<std::string>().find("Holder"), std::string::npos) << card;
    EXPECT_NE(card.get<std::string>().find("Fingerprint (SHA-256)"), std::string::npos) << card;
    json listed = window->invoke("smime_certificates");
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    // Ties the card to the back end: the fingerprint on the page must be the one the back end
    // lists. The size check above makes the index 0 valid.
    EXPECT_EQ(run("return document.querySelector('[data-certificate]').getAttribute('data-certificate');"),
              listed["value"][0]["fingerprint"]);
}

TEST_F(AccountSetupE2e, TheEmailAddressesTabChangesPop3OptionsAndTheAccountDialogTheSenderName) {
    json pop = window->invoke("save_account", {{"req", {{"account", account("pop@example.org", "pop3")}, {"password", "pw"}}}});
    ASSERT_EQ(pop["ok"], true) << pop.dump();
    const std::string id = pop["value"]["id"];
    window->load();
    ASSERT_TRUE(click("Settings")) << window->log();
    ASSERT_TRUE(shown("Leave a copy on the server"));
    // Narrowed to this account by its id, because the account saved by the certificate test may be
    // in the same window.
    const std::string select = "[data-pop3='" + id + "'] select";
    ASSERT_TRUE(corvane_test::PageSteps(*window, kWait).choose(select, "30"));
    // The page saves the choice in its own time, so the back end is asked until it has it. The
    // select's text "30" must arrive as the number 30, and leaveOnServer must survive the change.
    // An account that is not listed counts as not yet.
    ASSERT_TRUE(until([&] {
        const json listed = window->invoke("get_accounts");
        for (const auto& a : listed["value"])
            if (a["id"] == id) return a["pop3"]["deleteAfterDays"] == 30 && a["pop3"]["leaveOnServer"] == true;
        return false;
    })) << window->invoke("get_accounts").dump();

    // Each account's card may have a button with this label, so the search starts from the card
    // with this id; a click by label alone could open another account's dialog.
    ASSERT_TRUE(run(R"(
      const card = document.querySelector(`[data-account='${arguments[0]}']`);
      const b = [...card.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Name and signatures');
      b.click();
      return true;)",
                    json::array({id})) == true);
    ASSERT_TRUE(shown("Your recipients will see:"));
    EXPECT_TRUE(shown("POP3 account: fetched messages are already all on this device."));
    // Outer spaces are dropped and inner runs become one space: the preview must already show
    // "Post Office" before anything is saved.
    ASSERT_TRUE(type("input[aria-label='Sender name']", "  Post   Office "));
    ASSERT_TRUE(shown("Post Office <pop@example.org>"));
    ASSERT_TRUE(click("Save"));
    ASSERT_TRUE(shown("Your emails will be sent as \"Post Office\".")) << window->log();
    bool named = false;
    // One reading is enough here, since the confirmation sentence was awaited first.
    const json listed = window->invoke("get_accounts");
    for (const auto& a : listed["value"])
        if (a["id"] == id) named = a["displayName"] == "Post Office";
    EXPECT_TRUE(named) << window->invoke("get_accounts").dump();
}

}  // namespace
}  // namespace account_setup_e2e
