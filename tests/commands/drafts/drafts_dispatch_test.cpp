// Signatures and reply drafts as the page calls them through the
// dispatcher: the page's argument keys, the JSON answers, and arguments the
// readers refuse before anything is stored.
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "storage/db/accounts.h"
#include "sync/sync_notify.h"

namespace velta::commands {
namespace {

using namespace testing;

// Adds one stored POP3 account, `p`, and keeps credentials in memory. Reply drafts of a POP3
// account stay on the device, so the tests below run without a mail server. The base has to have
// the database open before this constructor body runs, as it writes at once.
struct DraftsFixture : AccountFixture {
    DraftsFixture() : AccountFixture(std::make_shared<MemoryCredentialStore>()) {
        Account a;
        a.id = "p";
        a.email = "me@test.local";
        a.protocol = IncomingProtocol::Pop3;
        a.created_at = 1;
        // The sync signal is shared by the process. The line after this one takes whatever is
        // pending, so that the checks in a test see what its own commands raised.
        EXPECT_TRUE(storage::db_upsert_account(*db(), a).ok());
        (void)sync::sync_task_signal().take_pending();
    }
};

TEST(SignatureCommands, ThroughTheDispatcher) {
    DraftsFixture fx;
    EXPECT_EQ(fx.answer("get_default_signature", R"({"accountId":"p"})"), ok("null"));
    EXPECT_EQ(fx.answer("list_signatures", R"({"accountId":"p"})"), ok("[]"));

    // The unknown key `extra` is dropped; the answer is the signature as stored, in the field
    // order that `row` fixes.
    const auto saved = fx.answer(
        "save_signature",
        R"({"signature":{"id":"s1","accountId":"p","name":"Work","body":"-- \nMe","isDefault":true,"createdAt":7,"extra":1}})");
    const std::string row = R"({"id":"s1","accountId":"p","name":"Work","body":"-- \nMe","isDefault":true,"createdAt":7})";
    EXPECT_EQ(saved, ok(row));
    // take_pending clears the signal as it reads it, so each check covers the calls made since the
    // one before.
    EXPECT_TRUE(sync::sync_task_signal().take_pending());
    EXPECT_EQ(fx.answer("list_signatures", R"({"accountId":"p"})"), ok("[" + row + "]"));
    // Saving with isDefault true was enough to make s1 the default; set_default_signature was not
    // needed.
    EXPECT_EQ(fx.answer("get_default_signature", R"({"accountId":"p"})"), ok(row));

    // `starts` is matched against the beginning of the raw JSON reply, hence its opening quote,
    // and the rest of the message is left free. The two refused saves lack createdAt and give
    // isDefault as 1, which is not taken for a boolean. The `ghost` id is readable but names no
    // signature, so it fails later, as not found.
    struct Refused {
        const char* name;
        const char* args;
        const char* starts;
    } refused[] = {
        {"save_signature", R"({"signature":{"id":"s2","accountId":"p","name":"n","body":"b","isDefault":false}})",
         "\"invalid args `signature` for command `save_signature`"},
        {"save_signature", R"({"signature":{"id":"s2","accountId":"p","name":"n","body":"b","isDefault":1,"createdAt":0}})",
         "\"invalid args `signature` for command `save_signature`"},
        {"set_default_signature", R"({"accountId":"p"})", "\"invalid args `id` for command `set_default_signature`"},
        {"set_default_signature", R"({"accountId":"p","id":"ghost"})", "\"not found: "},
        {"delete_signature", R"({"id":5})", "\"invalid args `id` for command `delete_signature`"},
        {"list_signatures", "{}", "\"invalid args `accountId` for command `list_signatures`"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        auto reply = fx.answer(c.name, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.json.rfind(c.starts, 0), 0u) << reply.json;
        // A refused call must leave the signal down, since it stored nothing that would need
        // syncing.
        EXPECT_FALSE(sync::sync_task_signal().take_pending());
    }
    // Still s1: neither the refused saves nor the unknown id touched the stored default.
    EXPECT_EQ(fx.answer("get_default_signature", R"({"accountId":"p"})"), ok(row));
    EXPECT_EQ(fx.answer("delete_signature", R"({"id":"s1"})"), ok("null"));
    EXPECT_TRUE(sync::sync_task_signal().take_pending());
    EXPECT_EQ(fx.answer("list_signatures", R"({"accountId":"p"})"), ok("[]"));
}

TEST(ReplyDraftCommands, ThroughTheDispatcher) {
    DraftsFixture fx;
    // `cc` and `references` are left out here, and the listing below must give them back as empty
    // arrays.
    const std::string draft =
        R"({"key":"orig@x","messageId":"<d@test.local>","to":["ann@x"],"subject":"Re: a","inReplyTo":"<orig@x>","body":"hi"})";
    EXPECT_EQ(fx.answer("save_reply_draft", R"({"accountId":"p","draft":)" + draft + "}"), ok("\"local\""));
    auto listed = fx.answer("reply_drafts", R"({"accountId":"p"})");
    ASSERT_TRUE(listed.ok);
    // The comparison stops at updatedAt, whose value is the time of the save and changes from run
    // to run.
    EXPECT_EQ(listed.json.rfind(R"([{"key":"orig@x","messageId":"<d@test.local>","to":["ann@x"],"cc":[],)"
                                R"("subject":"Re: a","inReplyTo":"<orig@x>","references":[],"body":"hi","updatedAt":)",
                                0),
              0u)
        << listed.json;
    EXPECT_EQ(listed.json.find("localOnly"), std::string::npos);
    // Listing for an unknown account gives an empty array, whereas saving for one is refused as
    // not found below.
    EXPECT_EQ(fx.answer("reply_drafts", R"({"accountId":"nobody"})"), ok("[]"));
    // The account is POP3, so the draft is reported as unreadable without a server being asked.
    EXPECT_EQ(fx.answer("foreign_draft_losses", R"({"accountId":"p","folder":"INBOX","uid":3})"),
              ok(R"(["unreadable"])"));

    // The second row lacks `to`, which is required even when it is empty. A uid of -1 fails in the
    // argument reader, while the folder with a line break is a readable string that the command
    // itself refuses, so its text has no `invalid args` prefix.
    struct Refused {
        const char* name;
        std::string args;
        const char* starts;
    } refused[] = {
        // An encrypted draft names its scheme; a bare flag could not say which key protects it.
        {"save_reply_draft", R"({"accountId":"p","draft":{"key":"k","messageId":"","to":[],"subject":"","body":"","encrypted":true}})",
         "\"invalid args `draft` for command `save_reply_draft`"},
        {"save_reply_draft", R"({"accountId":"p","draft":{"key":"k","messageId":"","subject":"","body":""}})",
         "\"invalid args `draft` for command `save_reply_draft`"},
        {"save_reply_draft", R"({"accountId":"nobody","draft":)" + draft + "}", "\"not found: "},
        {"discard_reply_draft", R"({"accountId":"p"})", "\"invalid args `key` for command `discard_reply_draft`"},
        {"foreign_draft_losses", R"({"accountId":"p","folder":"INBOX\r\nA1 LOGOUT","uid":3})", "\"invalid: folder"},
        {"foreign_draft_losses", R"({"accountId":"p","folder":"INBOX","uid":-1})",
         "\"invalid args `uid` for command `foreign_draft_losses`"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        auto reply = fx.answer(c.name, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.json.rfind(c.starts, 0), 0u) << reply.json;
    }

    // An explicit null is accepted for messageId; the key is enough to find the stored draft.
    EXPECT_EQ(fx.answer("discard_reply_draft", R"({"accountId":"p","key":"orig@x","messageId":null})"), ok("null"));
    EXPECT_EQ(fx.answer("reply_drafts", R"({"accountId":"p"})"), ok("[]"));
}

}  // namespace
}  // namespace velta::commands
