// A label taken off a mail of a real Dovecot stays off through the real
// program: the mail opened in the reader, the label put on and taken off,
// the mail cache emptied, the folder listed and the mail opened again,
// re-verified, with a smart-categories run after each step, as the running
// program makes them.

#include <gtest/gtest.h>

#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/page_actions.h"
#include "support/views.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace mail_decisions_window_e2e {
namespace {

// Runs one scenario against a single mailbox holding a single mail, shared by the whole suite
// through static members. The suite set-up starts the window, saves the mail and the account, then
// loads the page. The test clicks through the page to open the mail, but changes labels and cache
// by command, reading the result back through a fresh listing each time. The order matters: the
// label is first proved to be on, so that the empty lists after it mean a removal.
auto* const kBus = corvane_test::window_bus();

constexpr const char* kSubject = "Decided once";

class MailDecisionsWindowE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline velta::test::DovecotUser me;
    // Stays empty until the account is saved, which is how SetUp recognises a set-up that stopped
    // halfway.
    static inline std::string account_id;

    static void SetUpTestSuite() {
        auto started = CorvaneWindow::start("mail_decisions_window_e2e");
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        // Without a window no mail user is created; SetUp then skips or fails with the reason kept
        // above.
        if (!window) return;
        auto& dovecot = velta::test::DovecotPeer::shared();
        me = dovecot.new_user("decisions");
        // The only mail of this inbox: listed() gives a row just when the page holds exactly one.
        dovecot.save(me, "INBOX",
                     corvane_test::plain_mail("Ann Example <ann@example.test>", me.name, kSubject,
                                              "<decided@test.local>", "10 Nov 2026 09:00:00 +0000",
                                              "Label me, then change your mind."));
        // Set before the page loads, since the test finds the folder button by its English title,
        // Inbox.
        window->invoke("set_ui_language", {{"code", "en"}});
        const json account = corvane_test::loopback_imap_account(me.name, "Robin Decides", dovecot.imaps_port());
        json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
        if (saved["ok"] != true) {
            failure = "save_account: " + saved.dump();
            return;
        }
        account_id = saved["value"]["id"];
        window->load();
        (void)corvane_test::PageSteps(*window).booted();
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // A missing suite counts as failed, so finish() is told of a failure when the outcome is
        // unknown.
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
        ASSERT_FALSE(account_id.empty()) << failure << window->log();
    }

    // Takes args by value, so adding the account id leaves the caller's object as it was.
    static json invoke(const std::string& cmd, json args = json::object()) {
        args["accountId"] = account_id;
        return window->invoke(cmd, args);
    }
    // The inbox's one mail as the listing answers it.
    static json listed() {
        const json page = invoke("fetch_emails", {{"folder", "INBOX"}, {"page", 0}});
        EXPECT_EQ(page["ok"], true) << page.dump();
        // Zero rows, two rows or a failed command all give null, which callers tell apart from a
        // row with is_object().
        return page["ok"] == true && page["value"].size() == 1 ? page["value"][0] : json();
    }
    // Null when there is no row, an empty array when the row has no labels. The two compare
    // unequal, so a failed listing cannot pass for a label taken off.
    static json labels_listed() {
        const json row = listed();
        return row.is_object() ? row.value("labels", json::array()) : json();
    }
    static void smart_run() {
        const json run = invoke("resort_cached_mails");
        EXPECT_EQ(run["ok"], true) << run.dump();
    }
    // Sets or clears the one label id used here, work. A refusal is recorded without stopping the
    // test, and the next labels_listed() check still runs.
    static void label(std::uint32_t uid, bool on) {
        const json set = invoke("set_email_label", {{"folder", "INBOX"}, {"uid", uid}, {"labelId", "work"}, {"on", on}});
        EXPECT_EQ(set["ok"], true) << set.dump();
    }
};

TEST_F(MailDecisionsWindowE2e, ALabelTakenOffStaysOffAfterTheCacheIsEmptiedAndTheMailReverified) {
    auto page = corvane_test::PageSteps(*window);
    ASSERT_TRUE(page.act(R"(
      const b = [...document.querySelectorAll('nav button[title]')].find((x) => x.title === 'Inbox');
      if (!b) return false;
      b.click();
      return true;)",
                         json::array()));
    ASSERT_TRUE(page.shown(kSubject)) << window->log();
    corvane_test::check_view(*window, "inbox", corvane_test::views::mailbox());
    const json row = listed();
    ASSERT_TRUE(row.is_object());
    // Taken from the listing and used for each later command on this mail, including those after
    // the cache is emptied.
    const std::uint32_t uid = row["uid"];
    // Opened in the reader: its body is read and cached.
    ASSERT_TRUE(page.act(corvane_test::kOpenRowScript, json::array({kSubject})));
    ASSERT_TRUE(page.shown("change your mind")) << window->log();
    const json opened = invoke("fetch_email", {{"folder", "INBOX"}, {"uid", uid}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    // Compared before any label is set, while both answers describe the untouched mail.
    EXPECT_EQ(opened["value"]["messageId"], row["messageId"]) << "the reader and the list name the mail alike";

    label(uid, true);
    EXPECT_EQ(labels_listed(), json::array({"work"}));
    // A run with the label on comes first, then one after it is taken off, so the removal is
    // tested against a mail already sorted once.
    smart_run();
    label(uid, false);
    smart_run();
    EXPECT_EQ(labels_listed(), json::array());

    const json cleared = invoke("clear_email_cache");
    ASSERT_EQ(cleared["ok"], true) << cleared.dump();
    // This check lists the folder again after the clearing; the fetch below then reads the mail
    // before the next run.
    EXPECT_EQ(labels_listed(), json::array());
    ASSERT_EQ(invoke("fetch_email", {{"folder", "INBOX"}, {"uid", uid}})["ok"], true);
    smart_run();
    EXPECT_EQ(labels_listed(), json::array()) << "after the cache was emptied";

    const json reverified = invoke("reverify_email", {{"folder", "INBOX"}, {"uid", uid}});
    ASSERT_EQ(reverified["ok"], true) << reverified.dump();
    smart_run();
    EXPECT_EQ(labels_listed(), json::array()) << "after a re-verification";

    // The reader as drawn after all this, at the common sizes and in both themes.
    ASSERT_TRUE(page.shown("change your mind")) << window->log();
    // The commands since the row was clicked choose no other folder or mail in the page, so the
    // reader is still the view being checked.
    corvane_test::check_view(*window, "reader", corvane_test::views::reader());
}

}  // namespace
}  // namespace mail_decisions_window_e2e
