// Records that the feature tables store or return: mail metadata (only what
// is present is written), contacts and encryption coverage.

#include <gtest/gtest.h>

#include "records/contacts.h"
#include "records/conversation.h"
#include "records/mail_security.h"
#include "records/message.h"
#include "support/json_cases.h"

namespace velta {
namespace {

// Applies the change to a default record and returns it, so a case differs from the default only
// in what its lambda sets. The auto&& parameter makes this a template that takes any callable
// accepting a MailMeta&.
MailMeta meta(auto&& change) {
    MailMeta m;
    change(m);
    return m;
}

TEST(StoredRecords, MailMetaWritesOnlyWhatIsPresent) {
    testing::check_writes<MailMeta>({
        {MailMeta{}, "{}"},
        {meta([](MailMeta& m) { m.forwarded = true; }), R"({"forwarded":true})"},
        {meta([](MailMeta& m) { m.reply_to = {{std::nullopt, "r@x"}}; }),
         R"({"replyTo":[{"name":null,"addr":"r@x"}]})"},
        {meta([](MailMeta& m) { m.list = ListInfo{"list.x", std::nullopt, std::nullopt, std::nullopt}; }),
         R"({"list":{"id":"list.x"}})"},
        {meta([](MailMeta& m) { m.auth = AuthResults{}; }), R"({"auth":{}})"},
        {meta([](MailMeta& m) {
             // Just the fourth and sixth results are set, and they alone appear, as dmarc and
             // dmarcFrom. The case before this one shows that a present but empty AuthResults is
             // still written, as {}.
             m.auth = AuthResults{std::nullopt, std::nullopt, std::nullopt, "pass", std::nullopt, "x.org"};
             m.sender = EmailAddress{"S", "s@x"};
             m.followup_to = {{"F", "f@x"}};
             // Inside an address a missing name is written as null, unlike the metadata's own
             // absent members, which leave no key behind.
             m.mail_reply_to = {{std::nullopt, "m@x"}, {"N", "n@x"}};
             m.priority = "high";
             m.expires = 1700000000;
             // The offset is signed and keeps its minus sign in the text.
             m.tz_offset = -120;
             m.from_domain = DomainDisplay{"x.org", true};
             m.answered = true;
             m.language = "fr";
         }),
         R"({"auth":{"dmarc":"pass","dmarcFrom":"x.org"},"sender":{"name":"S","addr":"s@x"},)"
         R"("followupTo":[{"name":"F","addr":"f@x"}],"mailReplyTo":[{"name":null,"addr":"m@x"},)"
         R"({"name":"N","addr":"n@x"}],"priority":"high","expires":1700000000,"tzOffset":-120,)"
         R"("fromDomain":{"shown":"x.org","suspicious":true},"answered":true,"language":"fr"})"},
    });
    // Written false or empty is never written at all.
    EXPECT_EQ(json::to_text(meta([](MailMeta& m) {
                  // Both values equal the defaults, so text written from them cannot tell a reader
                  // that they were set explicitly.
                  m.answered = false;
                  m.reply_to = {};
              })),
              "{}");
    // Read back: a missing key is absent, empty or false.
    const std::vector<testing::ReadCase<MailMeta>> reads = {
        {R"({"tzOffset":60,"unknown":1})", meta([](MailMeta& m) { m.tz_offset = 60; }), ""},
        // Keys are exact: one that differs only in case is skipped with its value.
        {R"({"ReplyTo":[{"addr":"r@x"}],"answered":true})", meta([](MailMeta& m) { m.answered = true; }), ""},
        {R"({"tzOffset":2147483648})", std::nullopt, "invalid value: integer `2147483648`, expected i32"},
        {R"({"fromDomain":{"shown":"x"}})", std::nullopt, "missing field `suspicious`"},
    };
    // A case holds the input, the expected record or nothing, and the expected error, empty when
    // reading succeeds. 2147483648 is one above the largest 32-bit signed value and is refused,
    // not wrapped. The fromDomain key may be missing, but once present it needs both of its
    // members.
    testing::check_reads(reads);
}

TEST(StoredRecords, ContactsAndCoverage) {
    // A contact follows another rule than the metadata: a missing name or date is written as null
    // and an empty book list as []. Books keep their given order, with Work before Home.
    testing::check_writes<Contact>({
        {Contact{"a@x", std::nullopt, 0, 3, std::nullopt, {}},
         R"({"email":"a@x","name":null,"sent":0,"received":3,"lastAt":null,"books":[]})"},
        {Contact{"a@x", "A", 2, 0, 1700000000, {"Work", "Home"}},
         R"({"email":"a@x","name":"A","sent":2,"received":0,"lastAt":1700000000,"books":["Work","Home"]})"},
    });
    EXPECT_EQ(json::to_text(std::vector<Contact>{}), "[]");

    // The first group is written as smime and the second as openpgp. Both have the same shape, so
    // swapping them would compile; the differing values catch it.
    const EncryptionCoverage coverage{{true, false, {"b@x"}}, {false, false, {"a@x", "b@x"}}};
    testing::check_writes<EncryptionCoverage>({
        {coverage, R"({"smime":{"available":true,"ownKey":false,"missing":["b@x"]},)"
                   R"("openpgp":{"available":false,"ownKey":false,"missing":["a@x","b@x"]}})"},
    });
}

TEST(StoredRecords, ThreadMessages) {
    ThreadMessage plain;
    // The summary and its flags are written flat into the message object, so uid and folder appear
    // beside copies with no "summary" key around them.
    plain.summary.uid = 4;
    plain.summary.folder = "INBOX";
    // Starts as a copy, so uid 4 and INBOX are common to both texts and the remaining differences
    // come from the lines below.
    ThreadMessage rich = plain;
    rich.summary.subject = "Hi";
    rich.summary.labels = {"l"};
    // Labels, thread size, the forwarded flag and the time offset are left out of the plain
    // message's text, whereas its missing subject or sender is null and its copies are []. Code
    // that reads this text must allow for both forms of absence.
    rich.summary.thread_size = 2;
    rich.summary.flags.forwarded = true;
    // The copy's third member is empty and leaves no trace in the text, which has just folder and
    // uid.
    rich.copies = {{"Archive", 9, {}}};
    rich.tz_offset = 60;
    testing::check_writes<ThreadMessage>({
        {plain, R"({"uid":4,"folder":"INBOX","messageId":null,"fromName":null,"fromAddr":null,)"
                R"("subject":null,"snippet":null,"receivedAt":null,"seen":false,"flagged":false,)"
                R"("hasAttachments":false,"copies":[]})"},
        {rich, R"({"uid":4,"folder":"INBOX","messageId":null,"fromName":null,"fromAddr":null,)"
               R"("subject":"Hi","snippet":null,"receivedAt":null,"seen":false,"flagged":false,)"
               R"("hasAttachments":false,"labels":["l"],"threadSize":2,"forwarded":true,)"
               R"("copies":[{"folder":"Archive","uid":9}],"tzOffset":60})"},
    });
    // As a generic value (the bridge's form) the same keys come out sorted.
    EXPECT_EQ(json::to_text(json::to_value(rich)),
              R"({"copies":[{"folder":"Archive","uid":9}],"flagged":false,"folder":"INBOX",)"
              R"("forwarded":true,"fromAddr":null,"fromName":null,"hasAttachments":false,"labels":["l"],)"
              R"("messageId":null,"receivedAt":null,"seen":false,"snippet":null,"subject":"Hi",)"
              R"("threadSize":2,"tzOffset":60,"uid":4})");
}

}  // namespace
}  // namespace velta
