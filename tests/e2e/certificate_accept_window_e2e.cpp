// The set-up's certificate panel against the real Dovecot and Postfix, whose
// test certificates nobody's anchors trust: the incoming server presents
// another certificate between the panel and the click, and the click's
// sign-in is refused before the password goes to it; the panel then shows
// that certificate, whose accept signs in and is the one the account keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_suite.h"

using nlohmann::json;

namespace certificate_accept_window_e2e {
namespace {

// The subjects of the certificates the panel shows, top to bottom.
constexpr const char* kShownSubjects = R"JS(
  return [...document.querySelectorAll("[data-panel='certificate'] [data-certificate]")].map((c) => {
    const dt = [...c.querySelectorAll('dt')].find((d) => d.textContent === 'Issued to');
    return dt ? dt.nextElementSibling.textContent : '';
  });)JS";

struct Tag {};
class CertificateAcceptWindow : public corvane_test::WindowSuite<Tag> {
protected:
    static void SetUpTestSuite() { start_window("certificate_accept_window_e2e"); }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
};

TEST_F(CertificateAcceptWindow, ACertificateChangedBetweenThePanelAndTheClickIsShownNotTrusted) {
    auto& postfix = velta::test::PostfixPeer::shared();
    auto& dovecot = postfix.mailstore();
    auto me = postfix.new_user("shown");
    auto page = steps();
    // The incoming server's own certificate again for the suites after this one, however it ends.
    struct Restore {
        velta::test::DovecotPeer& d;
        ~Restore() { d.set_leaf("localhost"); }
    } restore{dovecot};

    window->invoke("set_ui_language", {{"code", "en"}});
    ASSERT_TRUE(page.type("#setup-email", me.name)) << window->log();
    ASSERT_TRUE(page.click("Continue"));
    ASSERT_TRUE(page.shown("Sign in to your account")) << window->log();
    ASSERT_TRUE(page.click("Advanced server settings"));
    ASSERT_TRUE(page.fill_manual_servers(dovecot.imaps_port(), postfix.submission_port()));
    ASSERT_TRUE(page.choose("[data-security=in] select", "ssl"));
    ASSERT_TRUE(page.choose("[data-security=out] select", "starttls"));
    ASSERT_TRUE(page.type("#setup-password", me.password));
    ASSERT_TRUE(page.click("Sign in"));
    ASSERT_TRUE(page.shown("Accept both certificates and sign in")) << window->log();
    json shown = page.run(kShownSubjects);
    ASSERT_EQ(shown.size(), 2u) << shown.dump();
    EXPECT_NE(shown[0], "CN=self-signed") << shown.dump();

    // Another certificate on the incoming server while the panel shows the first.
    dovecot.set_leaf("self-signed");
    ASSERT_TRUE(page.click("Accept both certificates and sign in")) << window->log();
    ASSERT_TRUE(page.until([&] { return page.run(kShownSubjects) == json::array({"CN=self-signed"}); }))
        << page.run(kShownSubjects).dump() << page.run("return document.body.innerText;").dump();
    EXPECT_EQ(page.run("return document.body.innerText.includes('Connected!');"), false);
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(*window, size));
        corvane_test::screenshot_in_both_themes(
            *window, "certificate-shown-again-" + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));

    // Accepted once shown: signed in, and the account keeps that certificate.
    ASSERT_TRUE(page.click("Accept the certificate and sign in")) << window->log();
    ASSERT_TRUE(page.shown("Connected!")) << page.run("return document.body.innerText;").dump() << window->log();
    const json accounts = window->invoke("get_accounts");
    ASSERT_EQ(accounts["ok"], true) << accounts.dump();
    ASSERT_EQ(accounts["value"].size(), 1u) << accounts.dump();
    const std::string id = accounts["value"][0]["id"];
    const json folders = window->invoke("fetch_folders", {{"accountId", id}});
    EXPECT_EQ(folders["ok"], true) << "the pinned certificate is the one accepted: " << folders.dump();
}

}  // namespace
}  // namespace certificate_accept_window_e2e
