// A reply to encrypted mail in the real window whose blind copy Postfix
// refuses: the mail reaches its recipient through the real Postfix, the send
// fails with the "partial_bcc: " text, and the composer shows the notice as
// its amber post-send warning, sending disabled.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "core/base64.h"
#include "mail/security/certificate.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "support/corvane_window.h"
#include "support/openssl_fixtures.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/views.h"
#include "support/window_database.h"
#include "support/window_suite.h"

using corvane_test::OpensslFixtures;
using nlohmann::json;
using velta::test::DovecotUser;

namespace partial_bcc_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

// This one id goes to both `store_window_password` and `account_for`, so the stored password and
// the seeded account row belong together. Change it in one place only.
constexpr const char* kAccount = "pb";
constexpr const char* kSubject = "Sealed harbour plans";

// A correspondent's certificate kept for `address`, as a verified signature keeps it.
std::string keep_certificate(velta::storage::Db& db, const std::string& address, const std::string& cert_file) {
    // Gives back an empty string on success and the reason otherwise, the same convention as
    // `seeded` in the suite's set-up.
    const auto cert = OpensslFixtures::get().bytes(cert_file);
    const auto validity = velta::mail::certificate_validity(cert);
    if (!validity) return "no validity in " + cert_file;
    auto r = db.with_connection([&](velta::storage::Connection& c) {
        // The start of the validity is bound twice, as `not_before` and as `seen_at`, so the row
        // depends on the certificate file alone and not on the clock of the run.
        return c.execute("INSERT INTO smime_peer_certs (email, fingerprint, cert, not_before, not_after, seen_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         {address, velta::mail::certificate_fingerprint_hex(cert), cert, validity->first,
                          validity->second, validity->first});
    });
    return r.ok() ? std::string() : r.error().text();
}

// Answers null while no composer is in the page, so callers test for that before reading `text`.
// `sendDisabled` is true only when a button whose trimmed text is exactly "Send" is disabled; with
// no such button it is false, not an error.
constexpr const char* kComposerScript = R"(
  const c = document.querySelector('[data-composer]');
  if (!c) return null;
  return { text: c.innerText, sendDisabled: [...c.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Send' && b.disabled) };)";

// An empty type of its own makes `WindowSuite<PartialBccTag>` a separate class, so the static
// `window` used below is not shared with a suite that has another tag.
struct PartialBccTag {};

// The costly set-up runs once for the suite and cannot end the test from there, so it leaves its
// error in `setup_failure`, which the test checks before its first step.
class PartialBccWindowE2e : public corvane_test::WindowSuite<PartialBccTag> {
protected:
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline DovecotUser me;
    static inline DovecotUser rhea;
    // An address Postfix does not know. It is still given a certificate below, so that encrypting
    // a copy for it works and the refusal comes from Postfix at sending.
    static inline std::string refused;
    static inline std::string setup_failure;

    static void SetUpTestSuite() {
        postfix = &velta::test::PostfixPeer::shared();
        me = postfix->new_user("partial");
        rhea = postfix->new_user("rhea");
        refused = postfix->unknown_address();
        const auto& fx = OpensslFixtures::get();
        // Encrypted for alice.pem alone: the window can show the text only once it holds the
        // matching private key.
        fx.openssl("smime -encrypt -aes256 -in msg.txt -out partial_sealed.eml alice.pem");
        // The pattern takes the optional CR along, so "a\r\n" stays "a\r\n" and "a\n" becomes
        // "a\r\n"; replacing a bare "\n" would turn the first into "a\r\r\n".
        const std::string sealed = std::regex_replace(fx.text("partial_sealed.eml"), std::regex("\r?\n"), "\r\n");
        // No blank line stands between Date and `sealed`, because openssl's output opens with its
        // own MIME headers. A blank line here would end the headers early and leave those in the
        // body as plain text.
        postfix->mailstore().save(me, "INBOX",
                                  "From: Rhea <" + rhea.name + ">\r\nTo: " + me.name + "\r\nSubject: " + kSubject +
                                      "\r\nMessage-ID: <sealed-plans@test.local>\r\nDate: Mon, 2 Nov 2026 14:00:00 "
                                      "+0000\r\n" + sealed);
        std::string seeded;
        auto seed = [&](const corvane_test::CorvaneWindow& w) {
            // The password comes first; when storing it fails, the database is not seeded at all.
            seeded = corvane_test::store_window_password(kAccount, me.password);
            if (!seeded.empty()) return;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a = postfix->account_for(me, kAccount);
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
                // Both recipients have a certificate: the reply is encrypted, a copy for each.
                for (const auto& [address, file] : {std::pair{rhea.name, "plain.der"}, std::pair{refused, "rsa4096.der"}})
                    if (seeded.empty()) seeded = keep_certificate(db, address, file);
            });
        };
        start_window("partial_bcc_window_e2e", {}, seed);
        settle_seeded(seeded);
        // Everything after this calls through `window`, which is null when none was started.
        if (!window) return;
        json imported = window->invoke(
            "smime_import", {{"p12B64", velta::base64_encode(fx.bytes("default.p12"))}, {"password", "secret"}});
        if (imported["ok"] != true) setup_failure = "smime_import: " + imported.dump();
        // The result of the wait is dropped because `prefs` keeps the last answer, and the check
        // after the loop judges that and can report it.
        json prefs;
        (void)corvane_test::PageSteps(*window).until([&] {
            prefs = window->invoke("get_prefs");
            return prefs["ok"] == true && prefs["value"].is_object();
        });
        if (!prefs["value"].is_object()) {
            setup_failure = "get_prefs: " + prefs.dump();
            return;
        }
        // The reply opens in the composer window, where the warning lives.
        prefs["value"]["conversationBubbles"] = false;
        // The whole object just read goes back with one field changed, so the other preferences
        // are sent as they were.
        json set = window->invoke("set_prefs", {{"prefs", prefs["value"]}, {"local", nullptr}});
        if (set["ok"] != true) setup_failure = "set_prefs: " + set.dump();
        // Comes last, so the page starts over with the key and the preference already in place.
        restart_page();
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }
};

TEST_F(PartialBccWindowE2e, ARefusedBlindCopyIsTheAmberWarningAfterTheMailWentOut) {
    ASSERT_TRUE(setup_failure.empty()) << setup_failure;
    auto page = steps();
    ASSERT_TRUE(page.act(corvane_test::kOpenRowScript, json::array({kSubject})))
        << page.run(corvane_test::kRowTextsScript).dump() << window->log();
    // The decrypted text on screen shows that the imported key works, before the reply builds on
    // it.
    ASSERT_TRUE(page.shown("Hello, signed world.")) << page.run("return document.body.innerText;").dump();
    ASSERT_TRUE(page.click("Reply"));
    ASSERT_TRUE(page.until([&] { return !page.run(kComposerScript).is_null(); }));
    // The Bcc button is pressed before the field of that name is typed into.
    ASSERT_TRUE(page.click("Bcc")) << page.run(kComposerScript).dump();
    ASSERT_TRUE(page.type("[data-composer] input[aria-label=\"Bcc\"]", refused + ", "));
    // Sending waits for this line: it shows that the composer, with the blind copy entered, will
    // encrypt, which is the case under test.
    ASSERT_TRUE(page.until([&] {
        const json c = page.run(kComposerScript);
        return c.is_object() && c["text"].get<std::string>().find("Will be encrypted (S/MIME)") != std::string::npos;
    })) << page.run(kComposerScript).dump();
    ASSERT_TRUE(page.click("Send"));

    // Declared outside the wait so that the last reading outlives it: the text and the button's
    // state checked below come from the same moment, and a timeout can print what the composer
    // showed.
    json c;
    ASSERT_TRUE(page.until([&] {
        c = page.run(kComposerScript);
        return c.is_object() && c["text"].get<std::string>().find("(Bcc)") != std::string::npos;
    })) << c.dump() << window->log();
    const std::string text = c["text"];
    EXPECT_NE(text.find("Sent to the recipients and saved in “Sent”, but not to " + refused + " (Bcc)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("partial_bcc"), std::string::npos) << "the notice, without its marker: " << text;
    EXPECT_TRUE(c["sendDisabled"].get<bool>()) << text;
    // The mail went out all the same.
    EXPECT_TRUE(corvane_test::wait_until(
        [] { return !postfix->mailstore().search_uids(rhea, "INBOX").empty(); }, std::chrono::seconds(40)))
        << postfix->maillog();
    // The warning is whole in sight at every size: the view check holds it
    // inside the window and inside the composer's scrolling and clipping boxes.
    auto parts = corvane_test::views::composer();
    // The same control is added to both layouts of this local copy, so the view check looks for
    // the warning in the wide and the narrow one. It has to run while the composer is still open
    // with its warning.
    const corvane_test::ViewControl warning = {"the post-send warning", "[data-composer] [data-warning]"};
    parts.wide.push_back(warning);
    parts.narrow.push_back(warning);
    corvane_test::check_view(*window, "partial-bcc-warning", parts);
}

}  // namespace
}  // namespace partial_bcc_window_e2e
