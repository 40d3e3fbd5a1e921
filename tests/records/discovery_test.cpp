// Connection-test and discovery results, and the auto-configuration reply
// that discovery reads.

#include <gtest/gtest.h>

#include "records/discovery.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Checks the JSON form of the discovery records in both directions. The first test writes results
// and compares the whole text, so key order, enum spelling and explicit nulls are all part of what
// is fixed. The second reads an auto-configuration reply from a table that pairs each body with
// the record it must give or the message it must fail with. This server and its JSON twin below
// feed the write checks and have to change together.
const ServerConfig kServer{"imap.x", 993, Security::Ssl, "smtp.x", 587, Security::Starttls, false,
                           IncomingProtocol::Imap};
const std::string kServerJson =
    R"({"imapHost":"imap.x","imapPort":993,"imapSecurity":"ssl","smtpHost":"smtp.x","smtpPort":587,)"
    R"("smtpSecurity":"starttls","allowInvalidCerts":false,"protocol":"imap"})";

TEST(DiscoveryRecords, Results) {
    EXPECT_EQ(json::to_text(ConnectionTestResult{true, false, kServer, "SMTP: connection refused"}),
              R"({"imapOk":true,"smtpOk":false,"server":)" + kServerJson +
                  R"(,"message":"SMTP: connection refused"})");
    // An absent message is still written, as null, so the set of keys does not depend on the
    // outcome.
    EXPECT_EQ(json::to_text(ConnectionTestResult{true, true, kServer, std::nullopt}),
              R"({"imapOk":true,"smtpOk":true,"server":)" + kServerJson + R"(,"message":null})");
    EXPECT_EQ(json::to_text(DiscoveryResult{kServer, true, true, {"a", "b"}, "google", "ispdb", false}),
              R"({"server":)" + kServerJson +
                  R"(,"imapFound":true,"smtpFound":true,"trace":["a","b"],"oauthProvider":"google",)"
                  R"("source":"ispdb","canSearchWider":false})");
    // An empty trace becomes [] while the two absent strings become null, so a consumer can loop
    // over the trace without a null check.
    EXPECT_EQ(json::to_text(DiscoveryResult{kServer, false, false, {}, std::nullopt, std::nullopt, true}),
              R"({"server":)" + kServerJson +
                  R"(,"imapFound":false,"smtpFound":false,"trace":[],"oauthProvider":null,"source":null,)"
                  R"("canSearchWider":true})");
}

TEST(DiscoveryRecords, MailConfigReply) {
    const MailConfig bare{"x.org", std::nullopt, {}, {}, {}, "ispdb", "found", {}};
    MailConfig full = bare;
    full.oidc = AcOidc{"https://accounts.x", "mail"};
    full.imap = {{"imap", "imap.x.org", 993, "SSL", "password"}};
    // Port 0 and empty security and auth strings have to be read as given, not refused or
    // replaced.
    full.smtp = {{"smtp", "smtp.x.org", 0, "", ""}};
    full.trace = {"step"};
    // Keys match by exact case: "IMAP":[1] is skipped as unknown instead of being read as a server
    // list. A null oidc equals a missing one, but a null imap is an error even though imap may be
    // left out. In array form ["x.org"] fails with length 5, because positions 1 to 4 may be
    // absent and position 5, the source, is the first that must be there.
    const std::vector<ReadCase<MailConfig>> cases = {
        {R"({"domain":"x.org","source":"ispdb","status":"found"})", bare, ""},
        {R"( {"Domain":"y","IMAP":[1],"domain":"x.org","oidc":null,"trace":[],"source":"ispdb","status":"found",)"
         R"("extra":{"a":[1,{"b":2}]}} )",
         bare, ""},
        {R"({"domain":"x.org","oidc":{"issuer":"https://accounts.x","scopes":"mail"},)"
         R"("imap":[["imap","imap.x.org",993,"SSL","password"]],"smtp":[{"protocol":"smtp","host":"smtp.x.org",)"
         R"("port":0,"security":"","auth":""}],"source":"ispdb","status":"found","trace":["step"]})",
         full, ""},
        {"{}", std::nullopt, "missing field `domain`"},
        {R"({"domain":"x.org","imap":null,"source":"s","status":"found"})", std::nullopt,
         "invalid type: null, expected a sequence"},
        {R"({"domain":"x.org","smtp":[{"protocol":"smtp","host":"h","port":25,"security":"none"}]})", std::nullopt,
         "missing field `auth`"},
        {R"({"domain":"x.org","smtp":[["smtp","h",65536,"none","a"]]})", std::nullopt,
         "invalid value: integer `65536`, expected u16"},
        {R"({"domain":"x.org","smtp":[["smtp","h",993.5,"none","a"]]})", std::nullopt,
         "invalid type: floating point `993.5`, expected u16"},
        {R"({"domain":"x.org","smtp":[["smtp","h","993","none","a"]]})", std::nullopt,
         "invalid type: string \"993\", expected u16"},
        {R"({"domain":"x.org","oidc":{"issuer":"i"}})", std::nullopt, "missing field `scopes`"},
        // The count names the position of the first required key left out.
        {R"([])", std::nullopt, "invalid length 0, expected struct MailConfig with 8 elements"},
        {R"(["x.org"])", std::nullopt, "invalid length 5, expected struct MailConfig with 8 elements"},
        {R"(["x.org",null,[],[],[]])", std::nullopt, "invalid length 5, expected struct MailConfig with 8 elements"},
        {R"(["x.org",null,[],[],[],"ispdb"])", std::nullopt,
         "invalid length 6, expected struct MailConfig with 8 elements"},
        {R"(["x.org",null,[],[],[],"ispdb","found"])", bare, ""},
        {R"(["x.org",null,[],[],[],"ispdb","found",[],1])", std::nullopt,
         "invalid length 9, expected fewer elements in array", "trailing characters"},
    };
    testing::check_reads(cases);
    // The last two bodies open with an object that holds the three required keys, so it is the
    // content after it that makes them fail. Only the failure is checked here, not its wording.
    for (const char* body : {"", "  \n", R"({"domain":"x","source":"s","status":"t"}{})",
                             R"({"domain":"x","source":"s","status":"t"} x)"}) {
        EXPECT_FALSE(json::from_text<MailConfig>(body).ok()) << body;
    }
    // All eight elements are present, so the comma before the bracket is the sole cause of the
    // error. The position is stripped to compare the wording alone.
    EXPECT_EQ(testing::without_position(
                  json::from_text<MailConfig>(R"(["x.org",null,[],[],[],"ispdb","found",[],])").error().inner()),
              "trailing comma");
}

}  // namespace
}  // namespace velta
