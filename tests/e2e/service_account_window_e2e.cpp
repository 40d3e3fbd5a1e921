// The Corvane account panel in the real window against the services'
// stand-in: signed out it shows the sign-in form; a sign-up for an address
// no local account receives answers without the automatic verification,
// the code typed as "123 456" verifies and signs in, and the account view
// lists the address verified; the directory card shows the directory in
// use; in French and in German, a sign-in with an address not verified yet
// leads to the verification card with a new code sent, and a new code
// asked for too soon sets the countdown without an error. Screenshots of
// each view. One window serves the group.

#include <gtest/gtest.h>

#include <string>

#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "support/corvane_window.h"
#include "support/fake_maker_services.h"
#include "support/page_actions.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace service_account_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

// An empty type used only as a template argument. It gives this suite its own WindowSuite
// instantiation, and with it a separate set of that base's static members.
struct ServiceAccountTag {};

class ServiceAccountWindowE2e : public corvane_test::WindowSuite<ServiceAccountTag> {
protected:
    // Static because SetUpTestSuite fills it once for both cases. Accounts, issued codes and the
    // too-soon setting therefore carry over from one case to the next, and a case that changes the
    // model has to put it back.
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;

    static void SetUpTestSuite() {
        velta::test::FakeServicesModel model = velta::test::default_services_model();
        // A code fixed in advance, so that the first case can type it into the page and compare it
        // with the one issued.
        model.next_codes = {"123456"};
        // Has to exist before the window starts, because the seed below asks it for both base
        // URLs.
        services = std::make_unique<velta::test::FakeMakerServices>(false, std::move(model));
        std::string seeded;
        // Captures the local string by reference, so the lambda is usable only while
        // SetUpTestSuite is running.
        auto seed = [&](const CorvaneWindow& w) {
            corvane_test::seed_api_base_url(w, services->api_base_url());
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a;
                a.id = "local";
                a.email = "local@example.org";
                a.imap_host = "localhost";
                a.imap_port = 9;
                a.smtp_host = "localhost";
                a.smtp_port = 9;
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
                // The first case reads this same URL back from the Directory field of the App tab.
                if (auto r = velta::storage::db_set_setting(db, "directory_base_url", services->directory_base_url());
                    !r.ok())
                    seeded = r.error().text();
            });
        };
        start_window("service_account_window_e2e", {}, seed);
        settle_seeded(seeded);
    }
    // Builds a fresh helper around the current window on each call, so nothing here holds on to a
    // window. It dereferences the pointer, so it may be called only once start_window has set it.
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    static bool click(const std::string& label) { return steps().click(label); }
    static bool shown(const std::string& text) { return steps().shown(text); }
    static bool until(const std::function<bool()>& done) { return steps().until(done); }
    static bool act(const char* script, const json& args) { return steps().act(script, args); }
    static bool type_in(const std::string& selector, const std::string& value) {
        return steps().type(selector, value);
    }
    // The rendered text, which leaves out hidden elements and the values of inputs. The assertions
    // stream it as their message, and gtest evaluates that operand only on failure, so a passing
    // run doesn't pay for the extra script.
    static std::string body_text() { return run("return document.body.innerText;").get<std::string>(); }
    // Looks for the English label, so it holds only while the page is in English. Both cases open
    // with it, which is why the second one sets the language back at its end.
    static bool layout_shown() {
        return until([] { return run("return !!document.querySelector(\"button[aria-label='Settings']\");") == true; });
    }
};

TEST_F(ServiceAccountWindowE2e, SignUpWithATypedCodeSignsInAndShowsTheAccount) {
    ASSERT_TRUE(layout_shown()) << body_text();
    // The second click is tried only if the first succeeded, since the account tab is reached
    // through the settings.
    ASSERT_TRUE(click("Settings") && click("Corvane account")) << body_text();
    ASSERT_TRUE(shown("Corvane sign-in")) << body_text();
    corvane_test::check_view(*window, "account_sign_in",
                             {{{"the address field", "input[aria-label='email address']"},
                               {"the sign-in button", "[data-tab=account] button.btn-primary"}},
                              {}});

    ASSERT_TRUE(click("No account? Sign up"));
    ASSERT_TRUE(type_in("input[aria-label='email address']", " New.User@Example.org "));
    ASSERT_TRUE(type_in("input[aria-label='password (min. 8 characters)']", "long enough 1"));
    ASSERT_TRUE(click("Sign up"));
    ASSERT_TRUE(shown("Verify new.user@example.org")) << body_text();
    EXPECT_TRUE(shown("A 6-digit code has just been sent to this address. It is valid for 30 minutes."));
    corvane_test::check_view(*window, "account_verify",
                             {{{"the code field", "input[aria-label='Verification code']"}}, {}});
    // The lambda returns the list by value, so the checks below work on a copy taken inside
    // with_model and not on the live model.
    const auto issued = services->with_model([](velta::test::FakeServicesModel& m) { return m.issued_codes; });
    // An exact count holds only if nothing in this suite has asked for a code before, so this case
    // relies on running first, which is gtest's default declaration order. It also stops the case
    // before issued[0] is read from an empty list.
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].code, "123456");
    EXPECT_EQ(issued[0].nonce->size(), 64u);

    ASSERT_TRUE(type_in("input[aria-label='Verification code']", "123 456"));
    ASSERT_TRUE(click("Verify"));
    ASSERT_TRUE(shown("My Corvane account")) << body_text();
    EXPECT_TRUE(shown("verified"));
    corvane_test::check_view(*window, "account_view",
                             {{{"the address added", "input[aria-label='add an address to the account']"}}, {}});
    // The Service card: the stand-in has no health route, and the card says so in a sentence, not as a code.
    const std::string card = "[data-tab=account] div:has(> div > h5 + button[aria-label='Refresh'])";
    // The second of two adjacent paragraphs directly under the card. The card itself is found by
    // its heading being followed at once by a Refresh button, as it has no id to select by.
    const std::string answer = card + " > p + p";
    ASSERT_TRUE(until([&] {
        const json t = run("const p = document.querySelector(arguments[0]); return p ? p.innerText : null;",
                           json::array({answer}));
        // Until the paragraph exists the script returns null, which is unequal to the sentence, so
        // the wait simply goes on.
        return t == "The service answered with an error (not_found).";
    })) << run("const c = document.querySelector(arguments[0]); return c ? c.innerText : null;", json::array({card})).dump();
    run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", json::array({card}));
    const std::vector<corvane_test::ViewControl> service = {{"the card's title", card + " h5"},
                                                            {"its refresh button", card + " button[aria-label='Refresh']"},
                                                            {"the service's answer", answer}};
    corvane_test::check_view(*window, "service_card", {service, service});
    // Asks over the bus as well, so the sign-in is confirmed behind the page and not just by its
    // text. The session stays open after this case.
    EXPECT_EQ(window->invoke("get_directory_status")["value"]["loggedIn"], true);

    ASSERT_TRUE(click("App"));
    ASSERT_TRUE(until([] {
        // A field's content is not part of the page's text, so the value is read from the element
        // itself.
        return run("const i = document.querySelector(\"input[aria-label='Directory']\"); return i ? i.value : null;") ==
               services->directory_base_url();
    })) << body_text();
    // The card sits last in the tab, below the fold.
    run("document.querySelector(\"input[aria-label='Directory']\").scrollIntoView({block: 'center'});");
    corvane_test::check_view(*window, "directory_card", {{{"the directory field", "input[aria-label='Directory']"}}, {}});
}

// The page's own texts in each language, for what the case clicks and reads.
struct PanelTexts {
    // Stored as the page's language, and also used as the suffix of the view names and in the
    // failure trace.
    const char* code;
    const char* settings;
    const char* tab;
    const char* sign_in_title;
    const char* email;
    const char* password;
    const char* sign_in;
    const char* verify_title;
    const char* new_code_sent;
    // The number must agree with the value given to resend_too_soon in the loop; changing one
    // means changing both.
    const char* resend_in_42;
};

const PanelTexts kPanelTexts[] = {
    {"fr", "Réglages", "Compte Corvane", "Connexion Corvane", "adresse e-mail", "mot de passe (8 caractères min.)",
     "Se connecter", "Vérifier later@example.org", "Nouveau code envoyé. Le précédent ne fonctionne plus.",
     "Renvoyer le code (42 s)"},
    {"de", "Einstellungen", "Corvane-Konto", "Corvane-Anmeldung", "E-Mail-Adresse", "Passwort (mind. 8 Zeichen)",
     "Anmelden", "later@example.org bestätigen", "Neuer Code gesendet. Der vorherige gilt nicht mehr.",
     "Code erneut senden (42 s)"},
};

TEST_F(ServiceAccountWindowE2e, AnUnverifiedSignInAndACodeAskedTooSoonInFrenchAndGerman) {
    ASSERT_TRUE(layout_shown()) << body_text();
    // The first case leaves the window signed in, while a run of this case alone starts signed
    // out; both have to arrive at the sign-in form.
    if (window->invoke("get_directory_status")["value"]["loggedIn"] == true) {
        ASSERT_EQ(window->invoke("directory_logout")["ok"], true);
    }
    // An account whose address was never verified.
    const json signed_up = window->invoke("directory_signup", {{"email", "later@example.org"}, {"password", "long enough 2"}});
    ASSERT_EQ(signed_up["ok"], true) << signed_up.dump();
    services->with_model([](velta::test::FakeServicesModel& m) { m.resend_too_soon.reset(); });

    for (const PanelTexts& t : kPanelTexts) {
        SCOPED_TRACE(t.code);
        // Signed in twice: the first sends a new code, the second comes too soon.
        for (bool too_soon : {false, true}) {
            services->with_model([&](velta::test::FakeServicesModel& m) {
                if (too_soon) m.resend_too_soon = 42;
                else m.resend_too_soon.reset();
            });
            // Taken anew in each pass because the list keeps growing. With N codes at the start,
            // the first sign-in must give N + 1; the second pass then starts from N + 1 and must
            // end there too.
            const std::size_t codes_before =
                services->with_model([](velta::test::FakeServicesModel& m) { return m.issued_codes.size(); });
            // Local storage survives a reload, so the language is stored first and the load then
            // brings the page up in it. The reload also clears away the verification card of the
            // previous pass.
            run(std::string("localStorage.setItem('corvane.language', '") + t.code + "'); return null;");
            window->load();
            // Waiting for the translated label proves two things at once: the page is up again,
            // and it is in the language asked for.
            ASSERT_TRUE(until([&] {
                return run("return !!document.querySelector(arguments[0]);",
                           json::array({std::string("button[aria-label='") + t.settings + "']"})) == true;
            })) << body_text();
            ASSERT_TRUE(click(t.settings) && click(t.tab)) << body_text();
            ASSERT_TRUE(shown(t.sign_in_title)) << body_text();
            ASSERT_TRUE(type_in(std::string("input[aria-label='") + t.email + "']", "later@example.org"));
            ASSERT_TRUE(type_in(std::string("input[aria-label='") + t.password + "']", "long enough 2"));
            ASSERT_TRUE(click(t.sign_in));
            ASSERT_TRUE(shown(t.verify_title)) << body_text();
            if (!too_soon) {
                ASSERT_TRUE(shown(t.new_code_sent)) << body_text();
                EXPECT_EQ(services->with_model([](velta::test::FakeServicesModel& m) { return m.issued_codes.size(); }),
                          codes_before + 1);
                corvane_test::check_view(*window, std::string("account_unverified_sign_in_") + t.code,
                                         {{{"the code field", "input[inputmode=numeric]"},
                                           {"the new-code notice", "[data-tab=account] p.text-emerald-700"}},
                                          {}});
                continue;
            }
            ASSERT_TRUE(shown(t.resend_in_42)) << body_text();
            // Checked only after the countdown is visible. Any earlier, a count of zero could just
            // mean that the page had not reacted yet.
            EXPECT_EQ(run("return document.querySelectorAll('[data-tab=account] [role=alert]').length;"), 0)
                << body_text();
            // The refused request must not have issued a code behind the page's back.
            EXPECT_EQ(services->with_model([](velta::test::FakeServicesModel& m) { return m.issued_codes.size(); }),
                      codes_before);
            // The button is matched in its disabled state, so the view also shows that no further
            // code can be asked for during the countdown.
            corvane_test::check_view(*window, std::string("account_code_too_soon_") + t.code,
                                     {{{"the resend button", "[data-tab=account] button.btn-ghost:disabled"}}, {}});
        }
    }
    // The services and the window belong to the whole suite, so the delay and the stored language
    // are both put back, and the reload makes the page take up English again.
    services->with_model([](velta::test::FakeServicesModel& m) { m.resend_too_soon.reset(); });
    run("localStorage.setItem('corvane.language', 'en'); return null;");
    window->load();
}

}  // namespace
}  // namespace service_account_window_e2e
