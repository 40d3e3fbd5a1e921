// The mail commands as the page calls them: each name is in the table, its
// arguments are read by the page's keys, and a folder that would end an
// IMAP command line is answered as invalid without anything connecting.
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "commands/command_table.h"
#include "core/memory_credential_store.h"

namespace velta::commands {
namespace {

using namespace testing;

// Calls the mail commands by name with JSON arguments as the page sends them, and compares the
// start of each JSON answer. The test adds no account, so the answer shows how far a call got:
// "invalid args" means it stopped while reading the arguments, "invalid: folder" that a value was
// rejected, and "not found" that it passed both and then failed a lookup. The rows thereby also
// fix the order of these stages. Calls such as read_receipts and sweep_blocked need nothing stored
// and succeed with an empty list or 0.
TEST(MailCommandTable, PageCallsReachTheirBodies) {
    AccountFixture fx(std::make_shared<MemoryCredentialStore>());
    // The raw string carries its own quotes, so it can be spliced into the arguments as a complete
    // JSON value. Its \r\n is still written as escapes here and becomes a real line break only
    // when the JSON is parsed.
    const std::string evil = R"("INBOX\r\nA9 DELETE INBOX")";
    struct Case {
        const char* name;
        std::string args;
        // Errors are answered as JSON strings, so their expected texts begin with a quote; a lone
        // "[" is enough to show that a list came back.
        std::string answer_starts;
    } cases[] = {
        {"move_email", R"({"accountId":"a","folder":)" + evil + R"(,"uid":1,"target":"Trash"})", "\"invalid: folder"},
        {"move_email", R"({"accountId":"a","folder":"INBOX","uid":1,"target":)" + evil + "}", "\"invalid: target"},
        {"delete_email", R"({"accountId":"a","folder":)" + evil + R"(,"uid":1})", "\"invalid: folder"},
        {"mark_read", R"({"accountId":"a","folder":)" + evil + R"(,"uid":1,"read":true})", "\"invalid: folder"},
        {"mark_read", R"({"accountId":"a","folder":"INBOX","uid":1})",
         "\"invalid args `read` for command `mark_read`"},
        {"mark_flagged", R"({"accountId":"a","folder":"INBOX","uid":1,"flagged":true})", "\"not found: "},
        {"mark_replied", R"({"accountId":"a","folder":"INBOX","uid":1,"forwarded":false})", "\"not found: "},
        {"fetch_email", R"({"accountId":"a","folder":"INBOX","uid":1})", "\"not found: "},
        {"fetch_emails", R"({"accountId":"a","folder":)" + evil + R"(,"page":0})", "\"invalid: folder"},
        {"fetch_emails", R"({"accountId":"a","folder":"INBOX","page":0})", "\"not found: "},
        {"fetch_emails", R"({"accountId":"a","folder":"INBOX","page":-1})",
         "\"invalid args `page` for command `fetch_emails`"},
        {"ensure_archive_folder", R"({"accountId":"a","from":)" + evil + "}", "\"invalid: from"},
        {"set_email_label", R"({"accountId":"a","folder":"INBOX","uid":1,"labelId":"","on":true})",
         "\"invalid: label"},
        {"set_email_category", R"({"accountId":"a","folder":"INBOX","uid":1,"category":"x"})",
         "\"invalid: "},
        {"search_emails", R"({"req":{"query":"hello","limit":5}})", "["},
        {"read_receipts", R"({"accountId":"a"})", "[]"},
        {"sweep_blocked", R"({"entries":["spam.test"]})", "0"},
        {"send_email",
         R"({"accountId":"a","email":{"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","attachments":[]}})",
         "\"not found: "},
        // The forwarded message may be named by an object or by an array in field order.
        {"send_email", R"({"accountId":"a","email":{"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","attachments":[]},)"
                       R"("forward":["a",)" + evil + R"(,7]})",
         "\"invalid: folder"},
        {"send_email", R"({"accountId":"a","email":{"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","attachments":[]},)"
                       R"("forward":["a","INBOX",7,true]})",
         "\"not found: "},
        {"send_email", R"({"accountId":"a","email":{"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","attachments":[]},)"
                       R"("forward":{"accountId":"a","folder":)" + evil + R"(,"uid":7}})",
         "\"invalid: folder"},
        {"send_email", R"({"accountId":"a","email":{"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","attachments":[]},)"
                       R"("forward":["a","INBOX"]})",
         "\"invalid args `forward` for command `send_email`: invalid length 2, expected struct ForwardSource with 4 elements"},
        {"send_email", R"({"accountId":"a","email":{"to":[],"cc":[],"bcc":[],"subject":"","bodyText":"","attachments":[]},)"
                       R"("forward":{"accountId":"a","uid":7}})",
         "\"invalid args `forward` for command `send_email`: missing field `folder`"},
    };
    // The last rows cover both shapes of forward. As an array, three values already get as far as
    // the folder check and a fourth is accepted, while two fail with their length. As an object,
    // the fields are found by key, so a missing folder is reported by its name.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        // A name missing from the table ends the whole test here, whereas a wrong answer below
        // still lets the later rows run.
        ASSERT_NE(find_command(c.name), nullptr);
        auto reply = fx.answer(c.name, c.args);
        // rfind with position 0 can match only at the very beginning, so a result of 0 means the
        // answer starts with the expected text.
        EXPECT_EQ(reply.json.rfind(c.answer_starts, 0), 0u) << reply.json;
    }
}

}  // namespace
}  // namespace velta::commands
