// Linking a second device in two real windows, each on its own profile and
// its own keyring (a private session bus each), against one stand-in for the
// maker's services and the real Dovecot and Postfix. The offering window is
// signed in with an IMAP account (its password in its keyring), two
// signatures and preferences, and creates its account key; the joining
// window is fresh. The QR image is read back by zbarimg.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/base64.h"
#include "http/form_encoding.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "support/corvane_window.h"
#include "support/fake_device_link_routes.h"
#include "support/fake_image_routes.h"
#include "support/fake_maker_services.h"
#include "support/message_box.h"
#include "support/openssl_fixtures.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/run_command.h"
#include "support/session_bus_environment.h"
#include "support/view_check.h"
#include "support/window_database.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace device_link_window_e2e {
namespace {

// Starts two windows against one set of fake services and walks them through linking, a refused
// link and a key replacement. SetUpTestSuite builds the services, then the second bus, then the
// offering window with seeded data, and last the unseeded joining window. Tests act through
// PageSteps on the page or through invoke, and check the result in the other window, in the
// services' model or in the mailstore. Both windows and the model live on from test to test: the
// key replacement works on the key and the linked device that the first test leaves behind, so the
// order of the tests matters.
auto* const kBus = corvane_test::window_bus();

// A hidden element gives null just as a missing one does, because offsetParent is null when
// nothing is laid out. It is also null for an element with fixed position, so a selector for one
// of those would read as absent.
constexpr const char* kTextOf = R"(
  const el = document.querySelector(arguments[0]);
  return el && el.offsetParent !== null ? el.innerText : null;)";
// The join form's own Continue (the browser-access form has one too).
constexpr const char* kSubmitJoin = R"(
  const field = document.getElementById('link-code');
  const b = field && field.closest('form').querySelector('button[type=submit]');
  if (!b || b.disabled) return false;
  b.click();
  return true;)";
// The open tab's title: a control scrolled into view must not push it out of the dialog.
const corvane_test::ViewControl kTabTitle{"tab title", "[role=dialog][aria-label=Settings] h3"};
// Gives null both when the element is missing and when it lacks the attribute, so the caller has
// to check for a string before using the value.
constexpr const char* kAttributeOf = R"(
  const el = document.querySelector(arguments[0]);
  return el ? el.getAttribute(arguments[1]) : null;)";

// A second private bus with its own keyring, for the joining profile. Started
// here rather than as a test environment, and the variables it sets put back
// at once, so that every other window of this binary keeps the first bus.
class SecondKeyring {
public:
    bool start() {
        // A variable that the bus's SetUp changes and that is not in this list would stay changed
        // for the rest of the process, and with it for windows started later.
        const char* names[] = {"DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                               "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const char* n : names) {
            const char* v = std::getenv(n);
            // The value is copied at once, since the pointer from getenv may not survive a later
            // setenv. An unset variable is kept as nullopt, apart from an empty one, so that it
            // can be unset again rather than set to nothing.
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // Called by hand because the environment is a plain member and is not registered with
        // GoogleTest, which would otherwise make the call; the destructor calls TearDown for the
        // same reason.
        bus_.SetUp();
        for (const auto& [n, v] : saved) {
            if (v) ::setenv(n.c_str(), v->c_str(), 1);
            else ::unsetenv(n.c_str());
        }
        return bus_.ready();
    }
    ~SecondKeyring() {
        // Its own saved variables are the ones put back above.
        bus_.TearDown();
    }
    // Handed to the joining window as its DBUS_SESSION_BUS_ADDRESS. This is how it reaches the
    // second bus, as the process's own variables point to the first one again.
    const std::string& address() const { return bus_.address(); }

private:
    velta::test::SessionBusEnvironment bus_{{.secret_service = true}};
};

// All state is static, so that one pair of windows serves the suite. A test run alone starts
// without what the earlier ones did in the windows.
class DeviceLinkWindowE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    static inline std::unique_ptr<velta::test::FakeDeviceLinkRoutes> routes;
    // The service group of the account tab reads the API's health.
    static inline std::unique_ptr<velta::test::FakeImageRoutes> health;
    static inline std::unique_ptr<SecondKeyring> second;
    static inline std::unique_ptr<CorvaneWindow> offering;
    static inline std::unique_ptr<CorvaneWindow> joining;
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline velta::test::DovecotUser user;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        corvane_test::OpensslFixtures::get();
        postfix = &velta::test::PostfixPeer::shared();
        user = postfix->new_user("linked");
        services = std::make_unique<velta::test::FakeMakerServices>();
        // Both route objects are built on the services and hold to them for their whole life here,
        // so the teardown drops them before the services.
        routes = std::make_unique<velta::test::FakeDeviceLinkRoutes>(*services);
        health = std::make_unique<velta::test::FakeImageRoutes>(*services);
        // The page counts down on the real clock.
        routes->script([](velta::test::DeviceLinkScript& s) {
            // Fifteen minutes from now, in UTC as the trailing Z says. A fixed date would sooner
            // or later lie in the past and the code would show as expired.
            const std::time_t later = std::time(nullptr) + 900;
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&later));
            s.expires_at = text;
        });
        // The first account starts with no key and no previous ones. The page can then offer to
        // create a key, and the single previous key counted in the last test can only come from
        // the replacement made there.
        services->with_model([](velta::test::FakeServicesModel& m) {
            m.accounts[0].key.reset();
            m.accounts[0].previous_keys.clear();
        });
        second = std::make_unique<SecondKeyring>();
        if (!second->start()) {
            failure = "no second session bus with a keyring";
            return;
        }
        std::string seeded;
        // The callback's result is carried out through the captured string, which is looked at
        // once start has returned; an empty string means the seeding went well.
        auto first = CorvaneWindow::start("device_link_window_e2e", {{"DBUS_SESSION_BUS_ADDRESS", kBus->address()}},
                                          [&](const CorvaneWindow& w) { seeded = seed_offering(w); });
        skip_reason = first.skip;
        failure = first.failure;
        offering = std::move(first.window);
        // With no window, either the skip reason or the failure has been recorded above, and SetUp
        // turns it into a skip or a failed assertion in each test.
        if (!offering) return;
        if (!seeded.empty()) {
            failure = "seeding: " + seeded;
            offering.reset();
            return;
        }
        // No seed callback here: this profile has no account, which is what brings up the
        // first-start choice to link with another device.
        auto other = CorvaneWindow::start("device_link_window_e2e_joining",
                                          {{"DBUS_SESSION_BUS_ADDRESS", second->address()}});
        failure = other.failure;
        joining = std::move(other.window);
        if (!joining) return;
        // The tests find buttons and messages by their English labels, so both pages are set to
        // English whatever the system's language.
        for (auto* w : {offering.get(), joining.get()}) w->invoke("set_ui_language", {{"code", "en"}});
        const json set = joining->invoke("set_api_settings", {{"baseUrl", services->api_base_url()}});
        if (set["ok"] != true) failure = "set_api_settings: " + set.dump();
    }
    // Gives back the first error text, or an empty string. The password is stored under the same
    // account id as the database row, since that id is what joins the two; it is not tried when
    // the database part has failed.
    static std::string seed_offering(const CorvaneWindow& w) {
        std::string account_id = "acc-linked";
        std::string fault = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
            using velta::storage::db_set_setting;
            (void)db_set_setting(db, "api_base_url", services->api_base_url());
            (void)db_set_setting(db, "directory_base_url", services->directory_base_url());
            (void)db_set_setting(db, "directory_session_token", std::string(velta::test::kDefaultSessionToken));
            (void)db_set_setting(db, "prefs", R"({"linkConfirm":false})");
            velta::Account a = postfix->account_for(user, account_id);
            a.created_at = 1700000000;
            (void)velta::storage::db_save_account(db, a, false);
            (void)velta::storage::db_save_signature(db, {"sig-a", account_id, "Work", "Regards", true, 1});
            (void)velta::storage::db_save_signature(db, {"sig-b", account_id, "Short", "R.", false, 2});
        });
        if (!fault.empty()) return fault;
        return corvane_test::store_window_password(account_id, user.password);
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // Taken before the windows are finished, so that finish knows whether a test of the suite
        // failed; no current suite counts as a failure.
        const bool failed = !suite || suite->Failed();
        if (offering) offering->finish(failed);
        if (joining) joining->finish(failed);
        // The windows go first, as they use everything below: the second bus with its keyring,
        // then the routes, then the services those routes are built on.
        offering.reset();
        joining.reset();
        second.reset();
        routes.reset();
        health.reset();
        services.reset();
    }
    void SetUp() override {
        // Looked at before the assertion, because a skipped start leaves both window pointers null
        // and would otherwise be reported as a failure.
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(offering && joining && failure.empty()) << "the windows could not be driven: " << failure;
    }

    static corvane_test::PageSteps on(CorvaneWindow& w) { return corvane_test::PageSteps(w); }
    // A missing, hidden or empty element all give an empty string. Comparing two results therefore
    // proves something only once one of them is known not to be empty.
    static std::string text_of(CorvaneWindow& w, const std::string& selector) {
        const json v = w.session().execute(kTextOf, json::array({selector}));
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    // Returns an empty string when the wait runs out and raises no failure of its own, so each
    // caller checks the value or its length.
    static std::string wait_text(CorvaneWindow& w, const std::string& selector) {
        std::string found;
        on(w).until([&] { return !(found = text_of(w, selector)).empty(); });
        return found;
    }
    // Counts by prefix, each match adding 1. The number covers the whole life of the services, so
    // a test compares it with one taken earlier.
    static std::size_t link_requests() {
        std::size_t n = 0;
        for (const auto& r : services->requests(velta::test::ServiceBase::Api)) n += r.target.starts_with("/v1/link");
        return n;
    }
    // Does nothing when the element is not there, which allows the call inside a wait loop before
    // the element has appeared.
    static void scroll_to(CorvaneWindow& w, const std::string& selector) {
        w.session().execute("const el = document.querySelector(arguments[0]); if (el) el.scrollIntoView({block: 'center'});",
                            json::array({selector}));
    }
    static std::string body(CorvaneWindow& w) { return w.session().execute("return document.body.innerText;").get<std::string>(); }
};

// What zbarimg reads off a PNG data URI.
std::string qr_content(const std::string& data_uri, const std::filesystem::path& dir) {
    // Each fault comes back as text in place of the content, so the caller's one comparison fails
    // and prints the reason.
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (!data_uri.starts_with(prefix)) return "not a PNG data URI";
    auto png = velta::base64_decode(std::string_view(data_uri).substr(prefix.size()));
    if (!png) return "not base64";
    const auto path = dir / "link-qr.png";
    // The stream is a temporary and closes at the end of this statement, so the whole image is on
    // disk before zbarimg opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    const auto read = velta::test::run_command({"zbarimg", "--quiet", "--raw", "-Sbinary", path.string()});
    std::string text = read.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return read.status == 0 ? text : "zbarimg: " + read.err;
}

TEST_F(DeviceLinkWindowE2e, TheNewDeviceReceivesTheSetupAndUsesIt) {
    // The account key first, from the VeltaTransfert panel.
    ASSERT_TRUE(on(*offering).click("Settings") && on(*offering).click("Corvane account")) << body(*offering);
    ASSERT_TRUE(on(*offering).click("Create the account key")) << body(*offering);
    // First the service must hold the key with its published address, then the page must show it.
    // Waiting for both tells a key that was never uploaded from a page that was not refreshed.
    ASSERT_TRUE(on(*offering).until([&] {
        return services->with_model([](velta::test::FakeServicesModel& m) {
            return m.accounts[0].key && m.accounts[0].key->emails == std::vector<std::string>{"alice@example.org"};
        });
    }));
    ASSERT_TRUE(on(*offering).until([&] { return text_of(*offering, "li[data-published=true]") == "alice@example.org"; }));
    // Below the account panel.
    scroll_to(*offering, "[data-key-fingerprint]");
    const std::vector<corvane_test::ViewControl> key_view{
        kTabTitle, {"key fingerprint", "[data-key-fingerprint]"}, {"published address", "li[data-published=true]"}};
    // The first list is for the wide window and the second for the small one; the same controls
    // are expected at both sizes.
    corvane_test::check_view(*offering, "account-key", {key_view, key_view});

    ASSERT_TRUE(on(*offering).click("Show the QR code"));
    const std::string code = wait_text(*offering, "[data-link-code]");
    ASSERT_EQ(code, "K7Q1-M4TX");
    const json src = offering->session().execute(kAttributeOf, json::array({"img[alt='Device link QR code']", "src"}));
    ASSERT_TRUE(src.is_string());
    // The link carries the service's base URL in its a parameter, encoded so that its colon and
    // slashes stay part of the value. The joining side can thus tell which service the code
    // belongs to.
    EXPECT_EQ(qr_content(src.get<std::string>(), offering->out_dir()),
              "corvane://link/lnk-1-a9f?a=" + velta::http::percent_encode_component(services->api_base_url()));
    EXPECT_TRUE(on(*offering).shown("expires in"));
    scroll_to(*offering, "img[alt='Device link QR code']");
    const std::vector<corvane_test::ViewControl> qr_view{
        kTabTitle, {"QR code", "img[alt='Device link QR code']"}, {"code", "[data-link-code]"}};
    corvane_test::check_view(*offering, "devices-qr", {qr_view, qr_view});

    // The joining window's first start: the other road.
    ASSERT_TRUE(on(*joining).click("I already have Corvane on another device")) << body(*joining);
    corvane_test::check_view(*joining, "join-form", {{{"code field", "#link-code"}}, {{"code field", "#link-code"}}});
    ASSERT_TRUE(on(*joining).type("#link-code", code));
    ASSERT_TRUE(on(*joining).act(kSubmitJoin, json::array()));
    const std::string shown_there = wait_text(*joining, "[data-verification-code]");
    // A wait that ran out gives an empty string, which this length check stops before it is
    // compared with the other window.
    ASSERT_EQ(shown_there.size(), 11u) << body(*joining);
    // The two windows must show the same text, character for character, before the test presses
    // the button that sends the setup.
    ASSERT_TRUE(on(*offering).until([&] { return text_of(*offering, "[data-verification-code]") == shown_there; }))
        << body(*offering);
    scroll_to(*offering, "[data-verification-code]");
    const std::vector<corvane_test::ViewControl> verify_view{kTabTitle, {"comparison code", "[data-verification-code]"}};
    corvane_test::check_view(*offering, "devices-verify", {verify_view, verify_view});
    ASSERT_TRUE(on(*offering).click("The code matches, send"));
    EXPECT_TRUE(on(*offering).shown("Sent. The new device is setting up."));
    // The counts follow from what the offering window holds: the one seeded account, its two
    // signatures, and the key created at the start of this test.
    ASSERT_TRUE(on(*joining).shown("1 account, 2 signatures, 1 VeltaTransfert key installed.")) << body(*joining);
    const std::vector<corvane_test::ViewControl> done_view{{"summary", "section[aria-labelledby=setup-from-device-title] p[role=status]"}};
    corvane_test::check_view(*joining, "join-done", {done_view, done_view});

    // Its own session, and the transferred password signs in to Dovecot.
    const json status = joining->invoke("get_directory_status");
    EXPECT_EQ(status["value"]["loggedIn"], true) << status.dump();
    EXPECT_EQ(services->with_model([](velta::test::FakeServicesModel& m) { return m.sessions.count("session-linked-1"); }), 1u);
    ASSERT_TRUE(on(*joining).click("Finish"));
    // The welcome tour of a first start opens over the mailbox.
    ASSERT_TRUE(on(*joining).click("Skip")) << body(*joining);
    const std::string subject = "Linked device check";
    const auto mail_path = joining->out_dir() / "mail.eml";
    // Written through a temporary stream, so the file is closed and complete before curl reads it.
    std::ofstream(mail_path) << corvane_test::plain_mail(user.name, user.name, subject, "<linked-1@test.local>",
                                                         "Sat, 19 Dec 2026 10:00:00 +0000", "Hello from Postfix.");
    const auto sent = velta::test::run_command(
        {"curl", "-s", "-k", "--ssl-reqd", "--url", "smtp://localhost:" + std::to_string(postfix->submission_port()),
         "--user", user.name + ":" + user.password, "--mail-from", user.name, "--mail-rcpt", user.name, "-T",
         mail_path.string()});
    ASSERT_EQ(sent.status, 0) << sent.err << postfix->maillog();
    // Delivery is awaited on the server before the window is asked, so if the message is then
    // missing from the window the fault is not in the sending.
    ASSERT_EQ(postfix->wait_for_messages(user, 1).size(), 1u) << postfix->maillog();
    EXPECT_TRUE(on(*joining).until([&] {
        // The account is asked for by the id it was seeded with in the other window, so this also
        // shows that the id came across unchanged. Fetching needs the transferred password, as
        // this profile was never given one directly.
        const json page = joining->invoke("fetch_emails", {{"accountId", "acc-linked"}, {"folder", "INBOX"}, {"page", 0}});
        return page.dump().find(subject) != std::string::npos;
    })) << joining->log();
    EXPECT_TRUE(on(*joining).shown(subject)) << body(*joining);
}

TEST_F(DeviceLinkWindowE2e, SwappedKeysAndAForeignServiceAreRefused) {
    const json started = offering->invoke("link_start");
    ASSERT_EQ(started["ok"], true) << started.dump();
    const std::string link_id = started["value"]["linkId"];
    ASSERT_EQ(joining->invoke("link_join", {{"input", started["value"]["code"]}})["ok"], true);
    ASSERT_EQ(offering->invoke("link_check", {{"linkId", link_id}})["ok"], true);
    // The keys are changed between link_check and link_send. Earlier, the check itself would have
    // taken in the new keys and there would be no difference to refuse.
    routes->script([&](velta::test::DeviceLinkScript& s) {
        s.links.at(link_id).shown_eph_pub = velta::EphPub{"eDI1NTE5LW90aGVy", "bWxrZW03Njgtb3RoZXI="};
    });
    const json refused = offering->invoke("link_send", {{"linkId", link_id}});
    EXPECT_EQ(refused["error"], "invalid: the other device's keys changed after the check: start again") << refused.dump();
    // The refusal has to come before anything is handed over: the link on the service must hold no
    // sealed setup.
    EXPECT_FALSE(routes->script([&](velta::test::DeviceLinkScript& s) { return s.links.at(link_id).sealed.has_value(); }));

    // A deep link to another base: the join form asks, naming the host; Cancel sends nothing.
    ASSERT_TRUE(on(*joining).click("Settings") && on(*joining).click("Corvane account")) << body(*joining);
    // Taken after the calls above, which make link requests of their own, so that the later
    // comparison covers the deep link alone.
    const std::size_t before = link_requests();
    ASSERT_TRUE(on(*joining).type("#link-code", "corvane://link/lnk-9?a=" +
                                                    velta::http::percent_encode_component("http://127.0.0.2:9")));
    // Set up before the click that brings up the question, and answered after it.
    corvane_test::MessageBoxAnswer box(*joining);
    ASSERT_TRUE(on(*joining).act(kSubmitJoin, json::array()));
    ASSERT_TRUE(box.answer(false)) << joining->log();
    EXPECT_TRUE(joining->log_contains("appel : link_join\n")) << joining->log();
    EXPECT_EQ(link_requests(), before);
    EXPECT_EQ(text_of(*joining, "[data-verification-code]"), "");
    // The form stays as typed, at the end of the tab.
    scroll_to(*joining, "#link-code");
    // At 800 x 600 the end of the tab lies below what the wide window scrolled to.
    corvane_test::check_view(*joining, "devices-join-form", {{kTabTitle, {"code field", "#link-code"}}, {kTabTitle}});
}

TEST_F(DeviceLinkWindowE2e, TheReplacedKeyMovesToTheOtherDeviceByItsCode) {
    // The offering window's panel is still open on the account tab.
    corvane_test::MessageBoxAnswer box(*offering);
    ASSERT_TRUE(on(*offering).click("Replace the key…")) << body(*offering);
    ASSERT_TRUE(box.answer(true)) << offering->log();
    ASSERT_TRUE(on(*offering).shown("Old keys on this device (1)")) << body(*offering);
    // The contents of a closed details element are not displayed, so its summary is clicked before
    // the replacement date can be found on the page.
    ASSERT_TRUE(on(*offering).act("const s = document.querySelector('details > summary'); if (!s) return false; s.click(); return true;",
                                  json::array()));
    EXPECT_TRUE(on(*offering).shown("Replaced on "));
    EXPECT_EQ(routes->script([](velta::test::DeviceLinkScript& s) { return s.sync_store_deletes; }), 1);
    EXPECT_EQ(services->with_model([](velta::test::FakeServicesModel& m) { return m.accounts[0].previous_keys.size(); }), 1u);
    scroll_to(*offering, "details");
    const std::vector<corvane_test::ViewControl> replaced_view{
        kTabTitle, {"key fingerprint", "[data-key-fingerprint]"}, {"old key", "[data-old-key]"}};
    corvane_test::check_view(*offering, "account-key-replaced", {replaced_view, replaced_view});

    // The other device holds only the old key now: it receives the new one.
    joining->load();
    ASSERT_TRUE(on(*joining).click("Settings") && on(*joining).click("Corvane account")) << body(*joining);
    ASSERT_TRUE(on(*joining).click("Receive the key on this device")) << body(*joining);
    const std::string code = wait_text(*joining, "[data-key-code]");
    ASSERT_EQ(code.size(), 11u);
    scroll_to(*joining, "[data-key-code]");
    const std::vector<corvane_test::ViewControl> receive_view{kTabTitle, {"pairing code", "[data-key-code]"}};
    corvane_test::check_view(*joining, "key-receive", {receive_view, receive_view});

    ASSERT_TRUE(on(*offering).click("Transfer to another device"));
    std::string typed;
    // Retypes the code in small letters with spaces for hyphens, "AB-CD" as "ab cd", to show that
    // the field takes a code however it is typed. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    for (char c : code) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(on(*offering).type("[data-key-send] input", typed));
    ASSERT_TRUE(on(*offering).click("Send the key"));
    ASSERT_TRUE(on(*offering).shown("Key sent (encrypted)")) << body(*offering);
    scroll_to(*offering, "[data-key-fingerprint]");
    const std::string fingerprint = text_of(*offering, "[data-key-fingerprint]");
    // Without this check two windows that both lack a fingerprint would compare equal as empty
    // strings and the wait below would pass at once.
    ASSERT_FALSE(fingerprint.empty());
    // Scrolls on each try, since the element may not exist yet on the first one. Equal
    // fingerprints show that the joining window now has the replacement key and not the one it
    // received in the first test.
    EXPECT_TRUE(on(*joining).until([&] {
        scroll_to(*joining, "[data-key-fingerprint]");
        return text_of(*joining, "[data-key-fingerprint]") == fingerprint;
    })) << body(*joining);
}

}  // namespace
}  // namespace device_link_window_e2e
