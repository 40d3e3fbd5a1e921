// Signatures and reply drafts through the real IPC path: the page's invoke
// in the real window, the shell, the dispatcher and the profile's database.
// A POP3 account keeps every draft on the device, so nothing leaves loopback.

#include <gtest/gtest.h>

#include "support/corvane_window.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace signatures_drafts_e2e {
namespace {

// Runs one window through a single ordered story: an account is saved, then a signature is
// created, listed, protected as default and deleted, then a reply draft is saved, read back and
// discarded. The id answered by save_account keys the later calls, so the steps can't be
// reordered. The bus is requested during static initialisation, before a test can start a window.
auto* const kBus = corvane_test::window_bus();

// The id goes out empty, and the test takes the real one from the answer. The incoming server sits
// under the imap keys although the protocol is pop3.
json pop_account() {
    return {{"id", ""}, {"email", "sig@example.org"}, {"displayName", nullptr}, {"imapHost", "127.0.0.1"},
            {"imapPort", 9}, {"imapSecurity", "ssl"}, {"smtpHost", "127.0.0.1"}, {"smtpPort", 9},
            {"smtpSecurity", "ssl"}, {"color", nullptr}, {"createdAt", 0}, {"protocol", "pop3"},
            {"pop3", {{"leaveOnServer", true}, {"deleteAfterDays", nullptr}}}};
}

TEST(SignaturesDraftsE2e, TheSignatureAndReplyDraftCommandsAnswerThroughTheWindow) {
    auto started = CorvaneWindow::start("signatures_drafts_e2e");
    // Checked before the window: a start with a skip reason must count as skipped, not failed.
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    auto& window = *started.window;
    window.invoke("set_ui_language", {{"code", "en"}});
    json saved = window.invoke("save_account", {{"req", {{"account", pop_account()}, {"password", "pw"}}}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    const std::string id = saved["value"]["id"];

    json sig = window.invoke("save_signature", {{"signature", {{"id", ""}, {"accountId", id}, {"name", "Work"},
                                                               {"body", "-- \nAnn"}, {"isDefault", true},
                                                               {"createdAt", 0}}}});
    ASSERT_EQ(sig["ok"], true) << sig.dump();
    // The id sent empty and the createdAt sent as 0 must both come back filled in.
    EXPECT_EQ(sig["value"]["id"].get<std::string>().size(), 36u);
    EXPECT_GT(sig["value"]["createdAt"].get<std::int64_t>(), 0);
    EXPECT_EQ(window.invoke("list_signatures", {{"accountId", id}})["value"], json::array({sig["value"]}));
    EXPECT_EQ(window.invoke("get_default_signature", {{"accountId", id}})["value"], sig["value"]);
    // An unknown id must be refused without clearing the current default, which the next check
    // reads again.
    json refused = window.invoke("set_default_signature", {{"accountId", id}, {"id", "nope"}});
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(window.invoke("get_default_signature", {{"accountId", id}})["value"], sig["value"]);
    EXPECT_EQ(window.invoke("delete_signature", {{"id", sig["value"]["id"]}}), json({{"ok", true}, {"value", nullptr}}));
    // Having no default is a successful null, not an error.
    EXPECT_EQ(window.invoke("get_default_signature", {{"accountId", id}}), json({{"ok", true}, {"value", nullptr}}));

    // The key is the original's message id without the angle brackets that inReplyTo carries.
    json draft = {{"key", "orig@example.org"}, {"messageId", ""}, {"to", {"bob@example.org"}},
                  {"subject", "Re: hi"}, {"inReplyTo", "<orig@example.org>"}, {"body", "soon"}};
    EXPECT_EQ(window.invoke("save_reply_draft", {{"accountId", id}, {"draft", draft}}),
              json({{"ok", true}, {"value", "local"}}));
    json drafts = window.invoke("reply_drafts", {{"accountId", id}});
    // Stops here on a wrong count, since the checks below read element 0.
    ASSERT_EQ(drafts["value"].size(), 1u) << drafts.dump();
    EXPECT_EQ(drafts["value"][0]["body"], "soon");
    EXPECT_TRUE(drafts["value"][0]["messageId"].get<std::string>().ends_with("@example.org>"));
    // The key alone must find the draft, although it now has a messageId.
    EXPECT_EQ(window.invoke("discard_reply_draft", {{"accountId", id}, {"key", "orig@example.org"}, {"messageId", nullptr}}),
              json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(window.invoke("reply_drafts", {{"accountId", id}})["value"], json::array());
    // Comes last so that it is told of a failure in any check above.
    window.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace signatures_drafts_e2e
