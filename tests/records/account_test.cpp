// Account, server and request records: object and array forms, defaults,
// enumerations, and the free-text security word.

#include <gtest/gtest.h>

#include "records/account.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Checks how account, server and request records are read from JSON and written back, mostly by
// tables that pair an input with the expected record or error message. The inputs grow from two
// texts, one in object and one in array form, that both stop before their closing bracket, so a
// case can append members or positions and then close it. base() is the record both texts
// describe, and with() derives the expected record for a case that differs. The last test covers a
// separate, more lenient function that turns a free-text security word into the enumeration.
const std::string kAccount =
    R"({"id":"a1","email":"me@example.org","displayName":null,"imapHost":"imap.example.org",)"
    R"("imapPort":993,"imapSecurity":"ssl","smtpHost":"smtp.example.org","smtpPort":465,)"
    R"("smtpSecurity":"starttls","color":null,"createdAt":1700000000)";

// Sets just the fields whose value in the text differs from the record's default. imap_security is
// left alone, so comparing with the "ssl" in the text also fixes Ssl as its default.
Account base() {
    Account a;
    a.id = "a1";
    a.email = "me@example.org";
    a.imap_host = "imap.example.org";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 465;
    a.smtp_security = Security::Starttls;
    a.created_at = 1700000000;
    return a;
}

// The change is applied to a fresh record, so a case states just its differences and cannot affect
// another row.
Account with(auto&& change) {
    Account a = base();
    change(a);
    return a;
}

// `kAccount` with one more member.
std::string account_plus(const std::string& member) { return kAccount + "," + member + "}"; }

// Positions follow the declaration order and end at createdAt. The five after it are
// allowInvalidCerts, authMethod, provider, protocol and pop3, which may be missing because they
// have defaults.
const std::string kArray11 =
    R"(["a1","me@example.org",null,"imap.example.org",993,"ssl","smtp.example.org",465,"starttls",null,1700000000)";

TEST(AccountRecord, Reads) {
    // Where a row has two messages, the first is for reading from a parsed value and the second
    // for reading straight from text. With imapPort 70000 written before authMethod 5, the value
    // has its keys sorted and fails on authMethod, while the text fails on imapPort, which it
    // meets first. Defaults stand in for absent keys, not for null: allowInvalidCerts, authMethod,
    // protocol and pop3 all refuse null.
    const std::vector<ReadCase<Account>> cases = {
        // Absent defaulted keys: a password IMAP account that checks certificates.
        {kAccount + "}", base(), ""},
        {account_plus(R"("allowInvalidCerts":true,"authMethod":{"oauth":null},"provider":"google",)"
                      R"("protocol":"pop3","pop3":{"leaveOnServer":false,"deleteAfterDays":30})"),
         with([](Account& a) {
             a.allow_invalid_certs = true;
             // The input spells this {"oauth":null}, the single-key map form of an enumeration,
             // which reads the same as the plain word.
             a.auth_method = AuthMethod::Oauth;
             a.provider = "google";
             a.protocol = IncomingProtocol::Pop3;
             // In the order of the array form: leaveOnServer, then deleteAfterDays. A shorter
             // array leaves the rest at the defaults, so [] changes nothing and [false] sets just
             // the first.
             a.pop3 = {false, 30};
         }),
         ""},
        {R"({"id":"a1","email":"me@example.org","displayName":"Me","imapHost":"imap.example.org",)"
         R"("imapPort":993,"imapSecurity":"ssl","smtpHost":"smtp.example.org","smtpPort":465,)"
         R"("smtpSecurity":"starttls","color":"#f00","createdAt":1700000000,"provider":null})",
         with([](Account& a) {
             // provider is given as null in this input and stays unset, the same as when its key
             // is absent.
             a.display_name = "Me";
             a.color = "#f00";
         }),
         ""},
        {account_plus(R"("extra":[1,{"x":2}])"), base(), ""},
        {account_plus(R"("pop3":{})"), base(), ""},
        {account_plus(R"("pop3":[])"), base(), ""},
        {account_plus(R"("pop3":[false])"), with([](Account& a) { a.pop3.leave_on_server = false; }), ""},
        {account_plus(R"("pop3":[true,30])"), with([](Account& a) { a.pop3.delete_after_days = 30; }), ""},
        {account_plus(R"("pop3":{"deleteAfterDays":null})"), base(), ""},
        {R"({"id":"","email":"","imapHost":"","imapPort":0,"imapSecurity":"none","smtpHost":"",)"
         R"("smtpPort":0,"smtpSecurity":"none","createdAt":-1})",
         [] {
             // Empty strings, port 0 and a negative createdAt are all accepted: reading checks
             // types and number ranges, not whether the account could be used. displayName and
             // color are absent from this input and may be, since they are optional.
             Account a;
             a.imap_security = a.smtp_security = Security::None;
             a.created_at = -1;
             return a;
         }(),
         ""},
        // Array form: 11 to 16 positions.
        {kArray11 + "]", base(), ""},
        {kArray11 + R"(,true,"oauth",null,"pop3",{}])", with([](Account& a) {
             // All sixteen positions are given. The null leaves provider unset, and the empty pop3
             // object keeps both of its defaults.
             a.allow_invalid_certs = true;
             a.auth_method = AuthMethod::Oauth;
             a.protocol = IncomingProtocol::Pop3;
         }),
         ""},
        {R"(["a1","me@example.org",null,"imap.example.org",993,"ssl","smtp.example.org",465,"starttls",null])",
         std::nullopt, "invalid length 10, expected struct Account with 16 elements"},
        {kArray11 + R"(,false,"password",null,"imap",{},1])", std::nullopt,
         "invalid length 17, expected fewer elements in array", "trailing characters"},
        // Missing keys: the first in declaration order.
        {"{}", std::nullopt, "missing field `id`"},
        {R"({"id":"a","email":"b","imapPort":1,"imapSecurity":"ssl","smtpHost":"h","smtpPort":1,"smtpSecurity":"ssl"})",
         std::nullopt, "missing field `imapHost`"},
        // Wrong values; from a value the first key in sorted order is reported.
        {account_plus(R"("allowInvalidCerts":null)"), std::nullopt, "invalid type: null, expected a boolean"},
        {account_plus(R"("authMethod":null)"), std::nullopt, "invalid type: null, expected string or map",
         "expected value"},
        {account_plus(R"("protocol":null)"), std::nullopt, "invalid type: null, expected string or map",
         "expected value"},
        {account_plus(R"("pop3":null)"), std::nullopt, "invalid type: null, expected struct Pop3Options"},
        {account_plus(R"("authMethod":"OAuth")"), std::nullopt,
         "unknown variant `OAuth`, expected `password` or `oauth`"},
        {R"({"id":"a1","imapPort":70000,"authMethod":5})", std::nullopt,
         "invalid type: integer `5`, expected string or map", "invalid value: integer `70000`, expected u16"},
        {account_plus(R"("pop3":{"deleteAfterDays":4294967296})"), std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {account_plus(R"("pop3":[true,null,1])"), std::nullopt,
         "invalid length 3, expected fewer elements in array", "trailing characters"},
        {account_plus(R"("pop3":{"leaveOnServer":null})"), std::nullopt,
         "invalid type: null, expected a boolean"},
        {"null", std::nullopt, "invalid type: null, expected struct Account"},
        {R"("a1")", std::nullopt, "invalid type: string \"a1\", expected struct Account"},
    };
    testing::check_reads(cases);

    // The port forms, one at a time.
    for (const char* port : {"70000", "-1", "993.0", "\"993\""}) {
        // A fresh copy for each port, so that the search below finds the original number again.
        std::string text = kAccount + "}";
        // The first "993" in the text is the imapPort value, and 3 is its length. 70000 is above
        // the 16-bit limit of 65535, -1 is below zero, 993.0 is a floating point number and "993"
        // is a string; none of them is converted.
        text.replace(text.find("993"), 3, port);
        EXPECT_FALSE(json::from_text<Account>(text).ok()) << port;
    }
}

// The record reader takes the enumeration words in exact lower case, so "TLS" and "SSL" are
// refused here although the free-text function accepts "TLS". In the map form the single key must
// carry null, and zero or two keys are refused. As an array the record needs six positions, and
// the last two fall back to false and Imap. A bad word is reported before the missing keys around
// it.
TEST(AccountRecord, SecurityEnumerationForms) {
    const std::vector<ReadCase<ServerConfig>> cases = {
        {R"({"imapHost":"i","imapPort":993,"imapSecurity":{"ssl":null},"smtpHost":"s","smtpPort":25,"smtpSecurity":"none"})",
         ServerConfig{"i", 993, Security::Ssl, "s", 25, Security::None, false, IncomingProtocol::Imap}, ""},
        {R"(["i",993,"starttls","s",25,"ssl",true,"pop3"])",
         ServerConfig{"i", 993, Security::Starttls, "s", 25, Security::Ssl, true, IncomingProtocol::Pop3}, ""},
        {R"(["i",993,"ssl","s",25,"ssl"])", ServerConfig{"i", 993, Security::Ssl, "s", 25, Security::Ssl}, ""},
        {R"(["i",993,"ssl","s",25])", std::nullopt, "invalid length 5, expected struct ServerConfig with 8 elements"},
        {R"({"imapSecurity":"TLS"})", std::nullopt,
         "unknown variant `TLS`, expected one of `ssl`, `starttls`, `none`"},
        {R"({"imapSecurity":"SSL"})", std::nullopt,
         "unknown variant `SSL`, expected one of `ssl`, `starttls`, `none`"},
        {R"({"imapSecurity":{"ssl":1}})", std::nullopt, "invalid type: integer `1`, expected unit"},
        {R"({"imapSecurity":{}})", std::nullopt, "invalid value: map, expected map with a single key",
         "expected value"},
        {R"({"imapSecurity":{"ssl":null,"none":null}})", std::nullopt,
         "invalid value: map, expected map with a single key", "expected value"},
    };
    testing::check_reads(cases);
}

// An optional field may be missing from an object but not from an array: without server the object
// reads as no server, while ["e","p"] is refused for its length.
TEST(AccountRecord, RequestRecords) {
    // Six values are given and the last two fields keep their defaults, which is what the
    // six-position array in the table reads as.
    const ServerConfig server{"i", 993, Security::Ssl, "s", 465, Security::Ssl};
    const std::vector<ReadCase<TestRequest>> tests = {
        {R"({"email":"e","password":"p"})", TestRequest{"e", "p", std::nullopt}, ""},
        {R"({"email":"e","password":"p","server":null})", TestRequest{"e", "p", std::nullopt}, ""},
        {R"(["e","p",["i",993,"ssl","s",465,"ssl"]])", TestRequest{"e", "p", server}, ""},
        {R"(["e","p"])", std::nullopt, "invalid length 2, expected struct TestRequest with 3 elements"},
        {R"({"email":"e"})", std::nullopt, "missing field `password`"},
        {R"({"email":"e","password":"p","server":"x"})", std::nullopt,
         "invalid type: string \"x\", expected struct ServerConfig"},
    };
    testing::check_reads(tests);

    // An empty password is a valid value, but null or a missing key is refused. The first brace
    // added after kAccount closes the account, the later one the request.
    const std::vector<ReadCase<SaveAccountRequest>> saves = {
        {"{\"account\":" + kAccount + "},\"password\":\"\"}", SaveAccountRequest{base(), ""}, ""},
        {"[" + kArray11 + "],\"pw\"]", SaveAccountRequest{base(), "pw"}, ""},
        {"{\"account\":" + kAccount + "},\"password\":null}", std::nullopt,
         "invalid type: null, expected a string"},
        {"{\"account\":" + kAccount + "}}", std::nullopt, "missing field `password`"},
        {R"({"account":true,"password":""})", std::nullopt,
         "invalid type: boolean `true`, expected struct Account"},
    };
    testing::check_reads(saves);
}

// The same record gives two texts: written directly, the keys stand in declaration order, and
// through a json::Value they are sorted, inside pop3 as well. Fields at their default are written
// too, so allowInvalidCerts, protocol and pop3 appear although base() does not set them.
TEST(AccountRecord, WritesInDeclarationOrderAndSortedAsValue) {
    const std::string direct =
        R"({"id":"a1","email":"me@example.org","displayName":null,"imapHost":"imap.example.org",)"
        R"("imapPort":993,"imapSecurity":"ssl","smtpHost":"smtp.example.org","smtpPort":465,)"
        R"("smtpSecurity":"starttls","color":null,"createdAt":1700000000,"allowInvalidCerts":false,)"
        R"("authMethod":"password","provider":null,"protocol":"imap",)"
        R"("pop3":{"leaveOnServer":true,"deleteAfterDays":null}})";
    testing::check_writes<Account>({{base(), direct}});
    EXPECT_EQ(json::to_text(json::to_value(base())),
              R"({"allowInvalidCerts":false,"authMethod":"password","color":null,"createdAt":1700000000,)"
              R"("displayName":null,"email":"me@example.org","id":"a1","imapHost":"imap.example.org",)"
              R"("imapPort":993,"imapSecurity":"ssl","pop3":{"deleteAfterDays":null,"leaveOnServer":true},)"
              R"("protocol":"imap","provider":null,"smtpHost":"smtp.example.org","smtpPort":465,)"
              R"("smtpSecurity":"starttls"})");
}

// Apart from none itself, words that are not recognised give Ssl and not None, so a typing error
// such as "nnone" cannot switch encryption off. Letter case is ignored, but the text is not
// trimmed: " none" with its leading space counts as unknown. "start-tls" is unknown as well and
// gives Ssl, not Starttls.
TEST(AccountRecord, SecurityWordNeverFallsBackToNoProtection) {
    const std::vector<std::pair<std::string, Security>> cases = {
        {"ssl", Security::Ssl},           {"TLS", Security::Ssl},
        {"starttls", Security::Starttls}, {"STARTTLS", Security::Starttls},
        {"none", Security::None},         {"None", Security::None},
        {"", Security::Ssl},              {"nnone", Security::Ssl},
        {"start-tls", Security::Ssl},     {"plain", Security::Ssl},
        {" none", Security::Ssl},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(security_from_text(text), want) << text;
}

}  // namespace
}  // namespace velta
