// The exact bytes of the command answers that the front end reads: keys in
// their record's order, every key every time, null for an absent value,
// control characters escaped and other characters as their UTF-8 bytes.

#include <gtest/gtest.h>

#include "json/convert.h"
#include "records/decrypted_mail.h"
#include "records/directory.h"
#include "records/directory_replies.h"
#include "records/mail_security.h"
#include "records/oauth_login.h"

namespace velta {
namespace {

// Builds sample answers, turns each into text and compares it byte for byte with what the front
// end expects. Samples that are nested in others, set field by field or simply long are made
// first, and the short ones are built inside the table. Absent values are written as null, with
// one exception: the Autocrypt import result writes its status and just the keys that belong to
// it.
TEST(CommandResultRecords, WriteTheirKeysInOrderEveryTime) {
    PublicBundle bundle{"a@x.org", "F1", {"X", "K"}, {"E", "M"}, "S"};
    OAuthLoginResult oauth{"flow-1", "a@gmail.com", "google",
                           ServerConfig{"imap.gmail.com", 993, Security::Ssl, "smtp.gmail.com", 587, Security::Starttls,
                                        false, IncomingProtocol::Imap}};
    // The fields that an outcome does not use are left unset here and their keys do not appear:
    // imported carries a fingerprint, confirmReplace the current and offered keys.
    AutocryptImportResult imported;
    imported.status = AutocryptImportResult::Status::Imported;
    imported.fingerprint = "ABCD";
    AutocryptImportResult replace;
    replace.status = AutocryptImportResult::Status::ConfirmReplace;
    replace.current = "OLD";
    replace.offered = "NEW";
    // The status is not set, yet "refused" is expected, so that is the default of a new result.
    AutocryptImportResult refused;
    refused.reason = AutocryptRefusal::AddressMismatch;
    SmimeDecryptResult decrypted{DecryptedMail{"é\n\u0001\"", std::nullopt, {}, std::nullopt, true}, std::nullopt,
                                 std::nullopt};
    // A failure has a null mail beside the error word and its detail. The slash in the detail is
    // written as it is, without a backslash.
    SmimeDecryptResult failed{std::nullopt, SmimeDecryptError::NotRecipient, "no key/here"};
    CertificateInfo cert{"FP", std::nullopt, {"a@x.org"}, "CA", "01", 10, std::nullopt};

    const std::vector<std::pair<std::string, std::string>> cases = {
        {json::to_text(SignupResult{"acct-1", "a@x.org", std::nullopt, true, "C <v@c.test>", true}),
         R"({"accountId":"acct-1","email":"a@x.org","verifyToken":null,"codeSent":true,"sender":"C <v@c.test>","autoVerify":true})"},
        {json::to_text(ResendResult{"a@x.org", false, std::nullopt, std::nullopt, false}),
         R"({"email":"a@x.org","codeSent":false,"verifyToken":null,"sender":null,"autoVerify":false})"},
        {json::to_text(AddAddressResult{"b@x.org", "123456", true, "v@c.test", false}),
         R"({"email":"b@x.org","verifyToken":"123456","codeSent":true,"sender":"v@c.test","autoVerify":false})"},
        {json::to_text(VerifyResult{"a\tb\r\f\b/x", true}), R"({"email":"a\tb\r\f\b/x","verified":true})"},
        {json::to_text(LookupResult{"a@x.org", {bundle}, {}}),
         R"({"email":"a@x.org","bundles":[{"email":"a@x.org","fingerprint":"F1","encryption":{"x25519":"X","mlkem768":"K"},"signing":{"ed25519":"E","mldsa65":"M"},"selfSig":"S"}],"devices":[]})"},
        {json::to_text(decrypted),
         "{\"mail\":{\"bodyText\":\"\xC3\xA9\\n\\u0001\\\"\",\"bodyHtml\":null,\"attachments\":[],\"signature\":null,"
         "\"integrity\":true},\"error\":null,\"detail\":null}"},
        {json::to_text(failed), R"({"mail":null,"error":"notRecipient","detail":"no key/here"})"},
        {json::to_text(cert),
         R"({"fingerprint":"FP","subject":null,"emails":["a@x.org"],"issuer":"CA","serial":"01","validFrom":10,"validUntil":null})"},
        {json::to_text(imported), R"({"status":"imported","fingerprint":"ABCD"})"},
        {json::to_text(replace), R"({"status":"confirmReplace","current":"OLD","offered":"NEW"})"},
        {json::to_text(refused), R"({"status":"refused","reason":"addressMismatch"})"},
        {json::to_text(oauth),
         R"({"flowId":"flow-1","email":"a@gmail.com","provider":"google","server":{"imapHost":"imap.gmail.com","imapPort":993,"imapSecurity":"ssl","smtpHost":"smtp.gmail.com","smtpPort":587,"smtpSecurity":"starttls","allowInvalidCerts":false,"protocol":"imap"}})"},
    };
    // EXPECT does not stop the loop, so one run reports every record that differs.
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace velta
