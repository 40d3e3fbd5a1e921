// The conversation, extras and message-source commands as the page calls
// them: each name is in the table, bad arguments are answered before
// anything connects, and a folder that would end an IMAP line is invalid.
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "commands/command_table.h"
#include "core/memory_credential_store.h"

namespace velta::commands {
namespace {

using namespace testing;

// Feeds a table of command names and JSON arguments through one fixture and compares the start of
// each reply with the expected text. Malformed arguments are named in the answer, well-formed ones
// that point at nothing end in "not found", and the two listing commands answer with an empty
// array or object. No case saves an account or starts a mail server first, so the replies have to
// come from argument checks and local lookups.
TEST(ExtrasCommandTable, PageCallsReachTheirBodies) {
    AccountFixture fx(std::make_shared<MemoryCredentialStore>());
    // The raw string keeps its quotes and backslashes, so it is spliced in as a complete JSON
    // string and becomes a real CR LF only when the command parses its arguments.
    const std::string evil = R"("INBOX\r\nA9 DELETE INBOX")";
    struct Case {
        const char* name;
        std::string args;
        std::string answer_starts;
    } cases[] = {
        {"restore_email", R"({"accountId":"a","from":)" + evil + R"(,"messageId":"m@x","to":"INBOX"})", "\"invalid: from"},
        {"restore_email", R"({"accountId":"a","from":"Trash","messageId":"m@x"})", "\"invalid args `to`"},
        {"fetch_attachment", R"({"accountId":"a","folder":"INBOX","uid":1,"index":-1})", "\"invalid args `index`"},
        {"fetch_attachment", R"({"accountId":"a","folder":"INBOX","uid":4294967296,"index":0})", "\"invalid args `uid`"},
        {"fetch_attachment", R"({"accountId":"a","folder":"INBOX","uid":1,"index":0,"name":null})", "\"not found: "},
        {"reverify_email", R"({"accountId":"a","folder":)" + evil + R"(,"uid":1})", "\"invalid: folder"},
        {"send_reaction", R"({"accountId":"a","folder":"INBOX","uid":1,"emoji":"x"})", "\"not found: "},
        {"message_reactions", R"({"accountId":"a","messageIds":"m@x"})", "\"invalid args `messageIds`"},
        {"calendar_respond", R"({"accountId":"a","folder":)" + evil + R"(,"uid":1,"partstat":"ACCEPTED"})",
         "\"invalid: folder"},
        {"calendar_status", R"({"accountId":"a","eventUid":"e","folder":)" + evil + R"(,"uid":1})", "\"invalid: folder"},
        {"calendar_status", R"({"accountId":"a","eventUid":"e"})", "\"not found: "},
        {"compare_categories_with_gmail", R"({"accountId":"a"})", "\"not found: "},
        {"thread_messages", R"({"accountId":"a","threadId":"0123456789abcdef"})", "[]"},
        {"unread_thread_extras", R"({"accountId":"a"})", "{}"},
        {"thread_heads", R"({"accountId":"a","threadIds":[1]})", "\"invalid args `threadIds`"},
    };
    // The number cases sit just outside the range: index -1 is below zero, and uid 4294967296 is
    // 2^32, one more than 32 bits hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        ASSERT_NE(find_command(c.name), nullptr);
        auto reply = fx.answer(c.name, c.args);
        // rfind with position 0 can match only at the start, which makes this a prefix test. Error
        // replies are JSON strings, hence the leading quote in the expected text.
        EXPECT_EQ(reply.json.rfind(c.answer_starts, 0), 0u) << reply.json;
    }
}

}  // namespace
}  // namespace velta::commands
