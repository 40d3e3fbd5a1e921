// Outgoing mail, forwards, signatures and reply drafts.

#include <gtest/gtest.h>

#include "records/outgoing.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// The smallest mail the tests use: one recipient, a subject and a text. The copy lists,
// attachments, reply ids and both requests keep their defaults, which is what the reader has to
// give for keys that are left out.
NewEmail mail() {
    NewEmail m;
    m.to = {"a@x"};
    m.subject = "s";
    m.body_text = "b";
    return m;
}

// A key that may be left out of the object is not thereby free to be left out of the array, and
// may not be null unless the member can be absent. The table sets these three cases side by side.
TEST(OutgoingRecords, NewEmail) {
    // Holds five members without braces. Attachments is missing on purpose: it is required, so
    // rows that should succeed have to add it.
    const std::string base = R"("to":["a@x"],"cc":[],"bcc":[],"subject":"s","bodyText":"b")";
    // The added text must be empty or start with a comma, because it is joined directly to the
    // last member of base.
    auto obj = [&](const std::string& more) { return "{" + base + more + "}"; };
    // bodyHtml and inReplyTo may be absent or null in an object, but an array has to reach the
    // eighth place, so seven elements are too few. With twelve, the generic value knows its full
    // length and reports it, while the text reader takes eleven and then finds something where the
    // array should end. When several members are missing, the first in record order is named:
    // "to", although subject and attachments are missing too.
    const std::vector<ReadCase<NewEmail>> cases = {
        {obj(R"(,"attachments":[])"), mail(), ""},
        {obj(R"(,"attachments":[["f.pdf","application/pdf","/tmp/f.pdf"],{"name":"n","mime":"m","path":"p"}],)"
             R"("bodyHtml":"<p>b</p>","inReplyTo":"<i@x>","references":["<r@x>"],"requestReadReceipt":true,)"
             R"("requestDeliveryNotification":true,"from":"ignored")"),
         [] {
             // The lambda is called on the spot, so that the expected record can be built by
             // assignment inside the table. It has nothing for "from", since that key is unknown
             // and skipped.
             NewEmail m = mail();
             // The first attachment comes from the array form and the second from the object form;
             // one list may mix them.
             m.attachments = {{"f.pdf", "application/pdf", "/tmp/f.pdf"}, {"n", "m", "p"}};
             m.body_html = "<p>b</p>";
             m.in_reply_to = "<i@x>";
             m.references = {"<r@x>"};
             m.request_read_receipt = m.request_delivery_notification = true;
             return m;
         }(),
         ""},
        {obj(R"(,"attachments":[],"bodyHtml":null,"inReplyTo":null)"), mail(), ""},
        {R"([["a@x"],[],[],"s","b",null,[],null])", mail(), ""},
        {R"([["a@x"],[],[],"s","b",null,[]])", std::nullopt,
         "invalid length 7, expected struct NewEmail with 11 elements"},
        {R"([["a@x"],[],[],"s","b",null,[],null,[],false,false,1])", std::nullopt,
         "invalid length 12, expected fewer elements in array", "trailing characters"},
        {obj(""), std::nullopt, "missing field `attachments`"},
        {R"({"cc":[],"bcc":[],"bodyText":"b"})", std::nullopt, "missing field `to`"},
        {obj(R"(,"attachments":[],"references":null)"), std::nullopt, "invalid type: null, expected a sequence"},
        {obj(R"(,"attachments":[],"requestReadReceipt":null)"), std::nullopt,
         "invalid type: null, expected a boolean"},
        {obj(R"(,"attachments":[],"bodyHtml":5)"), std::nullopt, "invalid type: integer `5`, expected a string"},
        {obj(R"(,"attachments":["f"])"), std::nullopt, "invalid type: string \"f\", expected struct NewAttachment"},
        {obj(R"(,"attachments":[{"name":"n","mime":"m"}])"), std::nullopt, "missing field `path`"},
        {obj(R"(,"attachments":[{"name":"n","mime":null,"path":"p"}])"), std::nullopt,
         "invalid type: null, expected a string"},
        // bcc sorts before to: a value reports bcc, text meets to first.
        {R"({"to":[1],"cc":[],"bcc":["x",2],"subject":"s","bodyText":"b","attachments":[]})", std::nullopt,
         "invalid type: integer `2`, expected a string", "invalid type: integer `1`, expected a string"},
    };
    testing::check_reads(cases);
    // All eleven members are written, with null, [] or false where nothing was set. The writer
    // therefore never produces the shorter forms that the reader accepts.
    testing::check_writes<NewEmail>({{mail(),
                                      R"({"to":["a@x"],"cc":[],"bcc":[],"subject":"s","bodyText":"b",)"
                                      R"("bodyHtml":null,"attachments":[],"inReplyTo":null,"references":[],)"
                                      R"("requestReadReceipt":false,"requestDeliveryNotification":false})"}});
}

// A forward source ends with a flag that may be left out, while a signature requires all six
// members. The tables also mark the limits of the unsigned 32-bit and signed 64-bit members.
TEST(OutgoingRecords, ForwardSourceAndSignature) {
    // 4294967295 is the largest 32-bit unsigned number and is accepted; one more is refused by
    // value, just as -1 is. 12.0 is refused by type even though it is whole, because it is written
    // as a floating point number. The final flag reads as false when absent, in either form.
    const std::vector<ReadCase<ForwardSource>> forwards = {
        {R"({"accountId":"a","folder":"INBOX","uid":4294967295})", ForwardSource{"a", "INBOX", 4294967295u, false}, ""},
        {R"(["a","INBOX",7])", ForwardSource{"a", "INBOX", 7, false}, ""},
        {R"(["a","INBOX",7,true])", ForwardSource{"a", "INBOX", 7, true}, ""},
        {R"({"accountId":"a","uid":7})", std::nullopt, "missing field `folder`"},
        {R"({"accountId":"a","folder":"f","uid":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {R"({"accountId":"a","folder":"f","uid":4294967296})", std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"accountId":"a","folder":"f","uid":12.0})", std::nullopt,
         "invalid type: floating point `12.0`, expected u32"},
        {R"(["a","f"])", std::nullopt, "invalid length 2, expected struct ForwardSource with 4 elements"},
    };
    testing::check_reads(forwards);

    // In this literal the \n is a real line break. In the raw strings below it stays a backslash
    // and an n, which the JSON reader turns into the line break. The creation time is negative to
    // show that the member is signed.
    const Signature sig{"s1", "a1", "Work", "-- \nMe", true, -1};
    // Wrong values are reported as they are met, before the check for missing members: the rows
    // with nothing but createdAt complain about the number and not about the missing id.
    // 9223372036854775808 is one more than the largest signed 64-bit number.
    const std::vector<ReadCase<Signature>> signatures = {
        {R"({"id":"s1","accountId":"a1","name":"Work","body":"-- \nMe","isDefault":true,"createdAt":-1})", sig, ""},
        {R"(["s1","a1","Work","-- \nMe",true,-1])", sig, ""},
        {R"({"id":"s1","accountId":"a1","name":"Work","body":"","createdAt":0})", std::nullopt,
         "missing field `isDefault`"},
        {R"({"id":"s1","accountId":"a1","name":"Work","body":"","isDefault":false})", std::nullopt,
         "missing field `createdAt`"},
        {R"({"createdAt":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
        {R"({"createdAt":9223372036854775808})", std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"(["s1","a1","Work","",true])", std::nullopt,
         "invalid length 5, expected struct Signature with 6 elements"},
    };
    testing::check_reads(signatures);
    // The line break in the body is escaped again on writing, so the text equals the one that was
    // read in the first row above.
    testing::check_writes<Signature>(
        {{sig, R"({"id":"s1","accountId":"a1","name":"Work","body":"-- \nMe","isDefault":true,"createdAt":-1})"}});
}

// Drafts are read leniently and written sparingly: the last three members may be missing on
// reading, and two of them are left out on writing when they are unset.
TEST(OutgoingRecords, ReplyDraft) {
    // Every later draft in this test is a copy of this one, so a change here shows up in both the
    // read and the write table.
    ReplyDraft plain;
    plain.key = "<k@x>";
    plain.message_id = "<m@x>";
    plain.to = {"a@x"};
    plain.subject = "Re: s";
    plain.body = "b";
    // Copies plain at the time of the call, because plain is captured by reference. It must
    // therefore not be altered before the last call, which follows the read table.
    auto encrypted = [&](Scheme s) {
        ReplyDraft d = plain;
        d.encrypted = s;
        return d;
    };
    // The members cc, inReplyTo, references and updatedAt are left out, so the first row also
    // checks their defaults.
    const std::string head = R"("key":"<k@x>","messageId":"<m@x>","to":["a@x"],"subject":"Re: s","body":"b")";
    // As with the mails above, the added text brings its own leading comma.
    auto obj = [&](const std::string& more) { return "{" + head + more + "}"; };
    // The scheme is read from its lowercase name or from an object with that name as single key
    // and null as value; null in place of the scheme means unencrypted. For a boolean or an empty
    // object the two readers word the refusal differently, but neither accepts it. An array must
    // reach the body in eighth place, so seven elements are too few, and updatedAt and the two
    // optional marks may be missing after it.
    const std::vector<ReadCase<ReplyDraft>> cases = {
        {obj(""), plain, ""},
        {obj(R"(,"encrypted":null,"bcc":["ignored"])"), plain, ""},
        {obj(R"(,"encrypted":"smime")"), encrypted(Scheme::Smime), ""},
        {obj(R"(,"encrypted":{"openpgp":null})"), encrypted(Scheme::Openpgp), ""},
        {obj(R"(,"encrypted":"SMIME")"), std::nullopt, "unknown variant `SMIME`, expected `smime` or `openpgp`"},
        {obj(R"(,"encrypted":true)"), std::nullopt, "invalid type: boolean `true`, expected string or map",
         "expected value"},
        {obj(R"(,"encrypted":{})"), std::nullopt, "invalid value: map, expected map with a single key",
         "expected value"},
        {obj(R"(,"encrypted":{"smime":true})"), std::nullopt, "invalid type: boolean `true`, expected unit"},
        {R"({"key":"k","to":[],"subject":"s"})", std::nullopt, "missing field `messageId`"},
        {R"(["<k@x>","<m@x>",["a@x"],[],"Re: s",null,[],"b"])", plain, ""},
        {R"(["<k@x>","<m@x>",["a@x"],[],"Re: s",null,[]])", std::nullopt,
         "invalid length 7, expected struct ReplyDraft with 11 elements"},
    };
    testing::check_reads(cases);
    // A stored draft that repeats a key fails from text only.
    EXPECT_EQ(testing::without_position(json::from_text<ReplyDraft>(R"({"key":"a","key":"b"})").error().inner()),
              "duplicate field `key`");

    // Sets the members that plain leaves at their defaults, apart from the lists, so that the
    // second text below contains the optional keys.
    ReplyDraft full = encrypted(Scheme::Openpgp);
    full.local_only = true;
    full.updated_at = 17;
    full.in_reply_to = "<k@x>";
    // updatedAt is written even when it is 0 and inReplyTo even when it is null. localOnly appears
    // when it is true and encrypted when a scheme is set. A plain draft thus has nine keys and the
    // full one eleven.
    testing::check_writes<ReplyDraft>({
        {plain, R"({"key":"<k@x>","messageId":"<m@x>","to":["a@x"],"cc":[],"subject":"Re: s",)"
                R"("inReplyTo":null,"references":[],"body":"b","updatedAt":0})"},
        {full, R"({"key":"<k@x>","messageId":"<m@x>","to":["a@x"],"cc":[],"subject":"Re: s",)"
               R"("inReplyTo":"<k@x>","references":[],"body":"b","updatedAt":17,"localOnly":true,)"
               R"("encrypted":"openpgp"})"},
    });
}

// The outcomes are written as bare strings in camelCase, so NoFolder becomes "noFolder". These
// spellings are what a receiver compares with, and renaming an enumerator must not change them.
TEST(OutgoingRecords, OutcomesAndBridgeDraft) {
    EXPECT_EQ(json::to_text(DraftSaveOutcome::Local), R"("local")");
    // Together with Local above, the list pins six names. Writing them as one vector also shows
    // that enumerators work as list elements.
    EXPECT_EQ(json::to_text(std::vector<DraftSaveOutcome>{DraftSaveOutcome::Saved, DraftSaveOutcome::NoFolder,
                                                          DraftSaveOutcome::Incomplete, DraftSaveOutcome::Failed,
                                                          DraftSaveOutcome::Protected}),
              R"(["saved","noFolder","incomplete","failed","protected"])");
    EXPECT_EQ(json::to_text(std::vector<DraftLoss>{DraftLoss::Html, DraftLoss::Attachments, DraftLoss::Cc,
                                                   DraftLoss::Bcc, DraftLoss::Unreadable}),
              R"(["html","attachments","cc","bcc","unreadable"])");
    // Nothing lost is an empty list and not null.
    EXPECT_EQ(json::to_text(std::vector<DraftLoss>{}), "[]");
    // Saved, Failed and Local share their spelling with the draft outcomes although they belong to
    // another type.
    EXPECT_EQ(json::to_text(std::vector<SentCopyOutcome>{
                  SentCopyOutcome::Saved, SentCopyOutcome::ProviderSaves, SentCopyOutcome::AlreadyPresent,
                  SentCopyOutcome::NoSentFolder, SentCopyOutcome::Failed, SentCopyOutcome::Local}),
              R"(["saved","providerSaves","alreadyPresent","noSentFolder","failed","local"])");
    EXPECT_EQ(json::to_value(SentCopyOutcome::AlreadyPresent), json::Value(std::string("alreadyPresent")));

    // The bridge's draft: the same members and skip rules, sorted.
    ReplyDraft d;
    // Just the four strings are set. The lists, the time and the optional marks keep their
    // defaults, so the first text shows which keys remain in the value of such a draft.
    d.key = "k";
    d.message_id = "m";
    d.subject = "s";
    d.body = "b";
    // localOnly and encrypted are missing here too, so the rule for leaving them out holds for the
    // generic value as well as for direct text.
    EXPECT_EQ(json::to_text(json::to_value(d)),
              R"({"body":"b","cc":[],"inReplyTo":null,"key":"k","messageId":"m","references":[],"subject":"s",)"
              R"("to":[],"updatedAt":0})");
    // The two added keys are sorted in among the others: encrypted lands between cc and inReplyTo,
    // localOnly between key and messageId. In direct text they stand at the end.
    d.local_only = true;
    d.encrypted = Scheme::Smime;
    EXPECT_EQ(json::to_text(json::to_value(d)),
              R"({"body":"b","cc":[],"encrypted":"smime","inReplyTo":null,"key":"k","localOnly":true,)"
              R"("messageId":"m","references":[],"subject":"s","to":[],"updatedAt":0})");
}

}  // namespace
}  // namespace velta
