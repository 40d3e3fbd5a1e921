// Restoring a message from the trash on the scripted server: only a message
// the search found, whose own Message-ID matches, is moved back.
#include <gtest/gtest.h>

#include "commands/restore_commands.h"
#include "mail_harness.h"

namespace velta::commands {
namespace {

using namespace testing;

std::string id_reply(std::uint32_t seq, std::uint32_t uid, const std::string& id) {
    const std::string block = "Message-ID: " + id + "\r\n\r\n";
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(block.size()) + "}\r\n" + block + ")";
}

TEST(RestoreEmail, AMessageTheServerNamesUnaskedIsNeverMoved) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    h.account(s.port());
    session_script(s, "MOVE",
                   {{"SELECT \"Trash\"", {"* 3 EXISTS", "$TAG OK [READ-WRITE] selected"}},
                    {"UID SEARCH HEADER Message-ID \"<a@test>\"", {"* SEARCH 7", "$TAG OK"}},
                    // 7 is another message after all; the id asked comes with a UID never asked about.
                    {"UID FETCH 7 ", {id_reply(1, 7, "<other@test>"), id_reply(2, 500000, "<a@test>"), "$TAG OK"}}});
    auto r = h.run(restore_email_body(h.env, {"acc", "Trash", "a@test", "INBOX"}));
    ASSERT_TRUE(r.ok()) << r.error().text() << s.received_text();
    EXPECT_FALSE(*r);
    for (const auto& line : commands_sent(s)) EXPECT_EQ(line.find("MOVE"), std::string::npos) << line;
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
}

}  // namespace
}  // namespace velta::commands
