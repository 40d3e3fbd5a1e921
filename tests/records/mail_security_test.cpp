// Signature checks, encryption, Autocrypt keys and the security summary of a
// cached mail; decrypted content and the S/MIME certificate listing.

#include <gtest/gtest.h>

#include "records/decrypted_mail.h"
#include "records/mail_security.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Checks the JSON form of a mail's security data: signature verdicts, encryption, Autocrypt keys,
// decrypted content and certificates. This helper builds a verdict from its three required values
// and leaves the rest at their defaults, and the tests use it for expected records as well as for
// input. Signature checks and summaries are both written and read, while decryption results and
// certificates are only written. Write checks compare the full text, so a new or reordered member
// shows up as a failure.
SignatureCheck check(Scheme scheme, SigStatus status, Reason reason) {
    SignatureCheck c;
    c.scheme = scheme;
    c.status = status;
    c.reason = reason;
    return c;
}

// The text of a verdict with only its three required values set. Absent details are written as
// null, not dropped. Two tests use it, alone and nested in a summary, so it must match the verdict
// they build with check().
const std::string kBareCheck =
    R"({"scheme":"smime","status":"unverifiable","reason":"unknownIssuer","signerName":null,"signerEmail":null,)"
    R"("fingerprint":null,"issuer":null,"serial":null,"validFrom":null,"validUntil":null,"signedAt":null,)"
    R"("algorithm":null,"detail":null,"partial":false})";

TEST(MailSecurityRecords, SignatureChecks) {
    const SignatureCheck bare = check(Scheme::Smime, SigStatus::Unverifiable, Reason::UnknownIssuer);
    // Gives each of the fourteen members a value other than its empty default, so a member that is
    // lost or written under the wrong key changes the text. The negative valid_from shows that
    // times are signed.
    SignatureCheck full = check(Scheme::Openpgp, SigStatus::Verified, Reason::Trusted);
    full.signer_name = "Ann";
    full.signer_email = "ann@x";
    full.fingerprint = "AB:CD";
    full.issuer = "CN=CA";
    full.serial = "01";
    full.valid_from = -86400;
    full.valid_until = 1900000000;
    full.signed_at = 1700000000;
    full.algorithm = "RSA-SHA256";
    full.detail = "ok";
    full.partial = true;
    testing::check_writes<SignatureCheck>({
        {bare, kBareCheck},
        {full, R"({"scheme":"openpgp","status":"verified","reason":"trusted","signerName":"Ann",)"
               R"("signerEmail":"ann@x","fingerprint":"AB:CD","issuer":"CN=CA","serial":"01","validFrom":-86400,)"
               R"("validUntil":1900000000,"signedAt":1700000000,"algorithm":"RSA-SHA256","detail":"ok","partial":true})"},
    });
    // Three words and ten nulls, left without the closing bracket so that the rows below can end
    // the array after thirteen elements or add the fourteenth.
    const std::string thirteen = R"(["smime","unverifiable","unknownIssuer",null,null,null,null,null,null,null,null,null,null)";
    // Only the last member, partial, may be left off the array, so thirteen elements are read and
    // twelve fail. In an object the nullable details can be missing too. An enum is accepted as a
    // plain word or as an object with that word as its key and null as its value, as in
    // {"openpgp":null}. Spelling is case-sensitive, and the message lists the accepted words,
    // joined by "or" when there are two and introduced by "one of" when there are more.
    const std::vector<ReadCase<SignatureCheck>> cases = {
        {R"({"scheme":"smime","status":"unverifiable","reason":"unknownIssuer"})", bare, ""},
        {thirteen + "]", bare, ""},
        {thirteen + ",false]", bare, ""},
        {R"(["smime","unverifiable","unknownIssuer",null,null,null,null,null,null,null,null,null])", std::nullopt,
         "invalid length 12, expected struct SignatureCheck with 14 elements"},
        {R"({"scheme":"smime","status":"unverifiable"})", std::nullopt, "missing field `reason`"},
        {R"({"scheme":{"openpgp":null},"status":"invalid","reason":"badSignature"})",
         check(Scheme::Openpgp, SigStatus::Invalid, Reason::BadSignature), ""},
        {R"({"scheme":"OpenPGP"})", std::nullopt, "unknown variant `OpenPGP`, expected `smime` or `openpgp`"},
        {R"({"scheme":"smime","status":"Verified"})", std::nullopt,
         "unknown variant `Verified`, expected one of `verified`, `unverifiable`, `invalid`"},
        {R"({"scheme":"smime","status":"verified","reason":"ok"})", std::nullopt,
         "unknown variant `ok`, expected one of `trusted`, `unknownIssuer`, `untrustedCert`, `expired`, "
         "`revoked`, `addressMismatch`, `unknownKey`, `untrustedKey`, `unsupported`, `noVerifier`, "
         "`badSignature`, `digestMismatch`, `malformed`, `partial`"},
        {R"({"scheme":"smime","status":"verified","reason":"partial","signedAt":"2024"})", std::nullopt,
         "invalid type: string \"2024\", expected i64"},
    };
    testing::check_reads(cases);
    // As the bridge's value: sorted, algorithm first and validUntil last.
    const std::string sorted = json::to_text(json::to_value(bare));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Writing the record directly keeps member order, with scheme first; going through a
    // value is what sorts the keys.
    EXPECT_EQ(sorted.rfind(R"({"algorithm":null,)", 0), 0u) << sorted;
    // 18 is the length of the expected ending, counting the quotes, the colon and the closing
    // brace. It has to change along with that literal.
    EXPECT_EQ(sorted.substr(sorted.size() - 18), R"("validUntil":null})") << sorted;
}

TEST(MailSecurityRecords, SecuritySummary) {
    // The two samples take opposite forms: this one is inline and has no payload attachment, the
    // next is not inline and names attachment 1. Between them they cover both states of the flags
    // and of the optional index.
    const Encryption inline_block{Scheme::Openpgp, {"0123ABCD"}, true, std::nullopt, true};
    const Encryption smime{Scheme::Smime, {}, false, 1, false};
    const AutocryptKey key{"a@x", true, std::nullopt, "mQENBF=="};
    testing::check_writes<MailSecurity>({
        {MailSecurity{}, R"({"signature":null,"encryption":null,"autocrypt":null})"},
        {MailSecurity{std::nullopt, inline_block, key},
         R"({"signature":null,"encryption":{"scheme":"openpgp","recipients":["0123ABCD"],"canDecrypt":true,)"
         R"("payloadAttachment":null,"inline":true},"autocrypt":{"addr":"a@x","preferEncrypt":true,)"
         R"("fingerprint":null,"keydata":"mQENBF=="}})"},
        {MailSecurity{check(Scheme::Smime, SigStatus::Unverifiable, Reason::UnknownIssuer), smime, std::nullopt},
         R"({"signature":)" + kBareCheck +
             R"(,"encryption":{"scheme":"smime","recipients":[],"canDecrypt":false,"payloadAttachment":1,)"
             R"("inline":false},"autocrypt":null})"},
    });
    // An empty object is an empty summary, but an array needs all three positions, so [null,null]
    // fails with length 2. Optional members can be missing without being reported: the first
    // encryption row also lacks payloadAttachment, yet the message names inline. The attachment
    // index is unsigned, so -1 is out of range.
    const std::vector<ReadCase<MailSecurity>> cases = {
        {"{}", MailSecurity{}, ""},
        {"[null,null,null]", MailSecurity{}, ""},
        {"[null,null]", std::nullopt, "invalid length 2, expected struct MailSecurity with 3 elements"},
        {R"({"encryption":{"scheme":"smime","recipients":[],"canDecrypt":false}})", std::nullopt,
         "missing field `inline`"},
        {R"({"encryption":["smime",[],false,null]})", std::nullopt,
         "invalid length 4, expected struct Encryption with 5 elements"},
        {R"({"autocrypt":{"addr":"a@x","preferEncrypt":true}})", std::nullopt, "missing field `keydata`"},
        {R"({"autocrypt":["a@x",true,null,"mQENBF=="]})", MailSecurity{std::nullopt, std::nullopt, key}, ""},
        {R"({"autocrypt":{"addr":"a@x","preferEncrypt":"yes","keydata":"k"}})", std::nullopt,
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"encryption":{"scheme":"smime","recipients":[],"canDecrypt":false,"inline":false,"payloadAttachment":-1}})",
         std::nullopt, "invalid value: integer `-1`, expected u64"},
    };
    testing::check_reads(cases);
}

TEST(MailSecurityRecords, DecryptionAndCertificates) {
    DecryptedMail mail;
    mail.body_text = "secret";
    // The last member has no value and no key for it appears in the text below, unlike contentId,
    // which is also empty but is written as null.
    mail.attachments = {{"a.txt", "text/plain", 3, std::nullopt, "YWJj", std::nullopt}};
    mail.signature = check(Scheme::Smime, SigStatus::Invalid, Reason::Malformed);
    mail.integrity = true;
    EXPECT_EQ(json::to_text(mail),
              R"({"bodyText":"secret","bodyHtml":null,"attachments":[{"name":"a.txt","mime":"text/plain",)"
              R"("size":3,"contentId":null,"contentBase64":"YWJj"}],"signature":{"scheme":"smime",)"
              R"("status":"invalid","reason":"malformed","signerName":null,"signerEmail":null,"fingerprint":null,)"
              R"("issuer":null,"serial":null,"validFrom":null,"validUntil":null,"signedAt":null,"algorithm":null,)"
              R"("detail":null,"partial":false},"integrity":true})");
    // A default mail reports integrity as false, so a result that nobody filled in does not claim
    // an intact message.
    EXPECT_EQ(json::to_text(DecryptedMail{}),
              R"({"bodyText":null,"bodyHtml":null,"attachments":[],"signature":null,"integrity":false})");

    // The S/MIME answer: the mail, or its own error word (which shares two
    // spellings with the verdict reasons).
    EXPECT_EQ(json::to_text(SmimeDecryptResult{std::nullopt, SmimeDecryptError::Unsupported, "RC2"}),
              R"({"mail":null,"error":"unsupported","detail":"RC2"})");
    // The detail is optional even when there is an error, and it is then written as null.
    EXPECT_EQ(json::to_text(SmimeDecryptResult{std::nullopt, SmimeDecryptError::NoCertificate, std::nullopt}),
              R"({"mail":null,"error":"noCertificate","detail":null})");
    // On success the roles swap: the mail is an object, even if each of its members is empty, and
    // error is null. A consumer can therefore tell the outcomes apart by which of the two is null.
    EXPECT_EQ(json::to_text(SmimeDecryptResult{DecryptedMail{}, std::nullopt, std::nullopt}),
              R"({"mail":{"bodyText":null,"bodyHtml":null,"attachments":[],"signature":null,"integrity":false},)"
              R"("error":null,"detail":null})");
    // Covers the error words that the results above do not use, so that each spelling is fixed by
    // some check in this test.
    EXPECT_EQ(json::to_text(std::vector<SmimeDecryptError>{SmimeDecryptError::NotRecipient, SmimeDecryptError::Failed,
                                                           SmimeDecryptError::Malformed}),
              R"(["notRecipient","failed","malformed"])");

    // A certificate without a subject writes null, while one without addresses writes an empty
    // list. Addresses keep their given order, "ann@x" before "a@x", and a validity bound may be
    // negative.
    EXPECT_EQ(json::to_text(std::vector<CertificateInfo>{
                  {"AB", std::nullopt, {}, "CN=CA", "01", std::nullopt, std::nullopt},
                  {"CD", "CN=Ann", {"ann@x", "a@x"}, "CN=CA", "02", -1, 1900000000}}),
              R"([{"fingerprint":"AB","subject":null,"emails":[],"issuer":"CN=CA","serial":"01","validFrom":null,)"
              R"("validUntil":null},{"fingerprint":"CD","subject":"CN=Ann","emails":["ann@x","a@x"],)"
              R"("issuer":"CN=CA","serial":"02","validFrom":-1,"validUntil":1900000000}])");
}

}  // namespace
}  // namespace velta
