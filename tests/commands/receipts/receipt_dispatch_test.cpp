// The receipt commands as the page calls them: in the table, arguments read
// by the page's keys, a folder that would end an IMAP line refused.
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "commands/command_table.h"
#include "core/memory_credential_store.h"

namespace velta::commands {
namespace {

using namespace testing;

TEST(ReceiptCommandTable, PageCallsReachTheirBodies) {
    AccountFixture fx(std::make_shared<MemoryCredentialStore>());
    const std::string evil = R"("INBOX\r\nA9 DELETE INBOX")";
    struct Case {
        const char* name;
        std::string args;
        std::string answer_starts;
    } cases[] = {
        {"smtp_supports_dsn", R"({"accountId":"a"})", "\"not found: "},
        {"smtp_supports_dsn", R"({})", "\"invalid args `accountId` for command `smtp_supports_dsn`"},
        {"answer_read_receipt", R"({"accountId":"a","folder":)" + evil + R"(,"uid":1,"send":false})",
         "\"invalid: folder"},
        {"answer_read_receipt", R"({"accountId":"a","folder":"INBOX","uid":1})",
         "\"invalid args `send` for command `answer_read_receipt`"},
        {"answer_read_receipt", R"({"accountId":"a","folder":"INBOX","uid":1,"send":true})", "\"not found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        ASSERT_NE(find_command(c.name), nullptr);
        auto reply = fx.answer(c.name, c.args);
        EXPECT_EQ(reply.json.rfind(c.answer_starts, 0), 0u) << reply.json;
    }
}

}  // namespace
}  // namespace velta::commands
