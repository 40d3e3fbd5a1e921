// Folder and message records: folders and their roles, attachments with the
// mails they enclose, summaries, search hits, conversation heads, the full
// message and the headers of uncached mail.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/conversation.h"
#include "records/folder.h"
#include "records/message.h"
#include "records/search.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// A row of the read table holds the JSON, the record it must give, and the refusal message when
// there is no record. Where the two readers word a refusal differently, as in later tables, a
// fourth string gives the message of the text reader.
TEST(MessageRecords, Folders) {
    const Folder inbox{"INBOX", "Inbox", 2, 10, FolderRole::Inbox, true};
    // This is the folder that cannot be selected, so it shows the sixth member with a value other
    // than its default.
    const Folder all{"[Gmail]", "[Gmail]", 0, 0, FolderRole::Other, false};
    // An absent selectable reads as true in the object and in the five-element array, yet an
    // explicit null is refused. The length message names all 6 members although five would do. A
    // role is either its lowercase name or an object with that name as single key and null as
    // value, and the match is case-sensitive, so "Inbox" is an unknown variant.
    const std::vector<ReadCase<Folder>> cases = {
        {R"({"name":"INBOX","displayName":"Inbox","unread":2,"total":10,"role":"inbox"})", inbox, ""},
        {R"(["INBOX","Inbox",2,10,{"inbox":null}])", inbox, ""},
        {R"(["[Gmail]","[Gmail]",0,0,"other",false])", all, ""},
        {R"(["INBOX","Inbox",2,10])", std::nullopt, "invalid length 4, expected struct Folder with 6 elements"},
        {R"({"name":"INBOX","displayName":"Inbox","unread":2,"total":10,"role":"Inbox"})", std::nullopt,
         "unknown variant `Inbox`, expected one of `inbox`, `sent`, `drafts`, `trash`, `spam`, `archive`, "
         "`other`"},
        {R"({"name":"INBOX","displayName":"Inbox","unread":2,"total":10,"role":"inbox","selectable":null})",
         std::nullopt, "invalid type: null, expected a boolean"},
        {R"({"name":"INBOX","displayName":"Inbox","unread":-1,"total":10,"role":"inbox"})", std::nullopt,
         "invalid value: integer `-1`, expected u32"},
        {R"({"name":"INBOX","unread":2,"total":10,"role":"inbox"})", std::nullopt, "missing field `displayName`"},
    };
    testing::check_reads(cases);
    // The writer puts out selectable even when it holds the default true, so a written folder does
    // not depend on the reader's default.
    testing::check_writes<Folder>({
        {inbox, R"({"name":"INBOX","displayName":"Inbox","unread":2,"total":10,"role":"inbox","selectable":true})"},
        {all, R"({"name":"[Gmail]","displayName":"[Gmail]","unread":0,"total":0,"role":"other","selectable":false})"},
    });
    // The folders cache keeps a whole list.
    auto list = json::from_text<std::vector<Folder>>(
        R"([["INBOX","Inbox",2,10,"inbox"],["S","Sent",0,1,"sent"],["T","Trash",0,0,"trash"]])");
    // The rows have five elements, so the list also relies on selectable being optional at the end
    // of the array form. The assertion must come before the list is dereferenced, since a failed
    // read holds an error and no list.
    ASSERT_TRUE(list.ok()) << list.error().inner();
    // Stops the test before the index below could run past the end of a shorter list.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[2].role, FolderRole::Trash);
}

// Attachments and enclosed mails contain each other: an attachment may hold a message, whose
// attachments may hold messages again. The sample goes two mails deep to show that reader and
// writer follow that recursion.
TEST(MessageRecords, AttachmentsAndEnclosedMail) {
    // The last three members are the content id, the base64 content and the enclosed mail, all
    // absent here.
    const Attachment plain{"a.pdf", "application/pdf", 1024, std::nullopt, std::nullopt, std::nullopt};
    Attachment enclosed{"fwd.eml", "message/rfc822", 300, "<c@x>", std::nullopt, AttachedMessage{}};
    // The AttachedMessage{} in the initializer above gives the arrow something to point at. With
    // nullopt there, these assignments would have no message to write into.
    enclosed.message->from = EmailAddress{"A", "a@x"};
    enclosed.message->subject = "Inner";
    // The inner attachment has content but no content id, the reverse of the outer one, so
    // swapping the two members would show in the text. Its own message is left at the defaults,
    // which shows what an empty enclosed mail looks like.
    enclosed.message->attachments = {
        {"deep.eml", "message/rfc822", 5, std::nullopt, "aGk=", AttachedMessage{}}};
    // Absent members are written in two ways: contentId and contentBase64 stay as null, while the
    // message key is left out altogether when no mail is enclosed. An enclosed mail without
    // content still gets its full object, with null members and empty lists.
    testing::check_writes<Attachment>({
        {plain, R"({"name":"a.pdf","mime":"application/pdf","size":1024,"contentId":null,"contentBase64":null})"},
        {enclosed,
         R"({"name":"fwd.eml","mime":"message/rfc822","size":300,"contentId":"<c@x>","contentBase64":null,)"
         R"("message":{"from":{"name":"A","addr":"a@x"},"to":[],"cc":[],"subject":"Inner","date":null,)"
         R"("bodyText":null,"bodyHtml":null,"attachments":[{"name":"deep.eml","mime":"message/rfc822",)"
         R"("size":5,"contentId":null,"contentBase64":"aGk=","message":{"from":null,"to":[],"cc":[],)"
         R"("subject":null,"date":null,"bodyText":null,"bodyHtml":null,"attachments":[]}}]}})"},
    });
    // Leaving out contentId, contentBase64 and message, or giving message as null, reads as
    // absent. The lists of an enclosed mail may be left out but not be null. A fault deep inside
    // surfaces with the plain message of the inner record, as with the missing mime of attachment
    // "d". The size must be written as an integer, so 1.5 is refused by type and not rounded.
    const std::vector<ReadCase<Attachment>> cases = {
        {R"(["a.pdf","application/pdf",1024,null,null])", plain, ""},
        {R"({"name":"a.pdf","mime":"application/pdf","size":1024,"message":null})", plain, ""},
        // An enclosed mail stored without its lists reads them as empty.
        {R"({"name":"m","mime":"message/rfc822","size":1,"contentId":null,"contentBase64":null,)"
         R"("message":{"from":null,"subject":null,"date":null,"bodyText":null,"bodyHtml":null}})",
         Attachment{"m", "message/rfc822", 1, std::nullopt, std::nullopt, AttachedMessage{}}, ""},
        {R"({"name":"m","mime":"message/rfc822","size":1,"message":{"to":null}})", std::nullopt,
         "invalid type: null, expected a sequence"},
        {R"({"name":"m","mime":"message/rfc822","size":1,"message":{"attachments":[{"name":"d"}]}})",
         std::nullopt, "missing field `mime`"},
        {R"({"name":"a","mime":"m","size":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
        {R"({"name":"a","mime":"m"})", std::nullopt, "missing field `size`"},
    };
    testing::check_reads(cases);
}

// Sets just uid and folder and leaves the rest to the defaults of the record. Tests start from
// this and add what they need. The result must stay in step with kOrdinary, which spells out the
// same mail as JSON.
EmailSummary ordinary() {
    EmailSummary s;
    s.uid = 7;
    s.folder = "INBOX";
    return s;
}

// The members stand without the surrounding braces, so that a test can append further keys or nest
// the whole in another object. They follow the order in which the text writer puts them out, which
// is not alphabetical.
const std::string kOrdinary =
    R"("uid":7,"folder":"INBOX","messageId":null,"fromName":null,"fromAddr":null,"subject":null,)"
    R"("snippet":null,"receivedAt":null,"seen":false,"flagged":false,"hasAttachments":false)";

// Two writers are compared here: text written straight from the record keeps the record's own key
// order, while a generic value made first gives sorted keys. Both drop the optional members that
// are unset.
TEST(MessageRecords, SummariesAndSearchHits) {
    EmailSummary full = ordinary();
    full.message_id = "<m@x>";
    full.from_name = "Ann";
    full.from_addr = "ann@x";
    full.subject = "Hi";
    full.snippet = "Hello";
    full.received_at = 1700000000;
    full.seen = full.flagged = full.has_attachments = true;
    full.category = "updates";
    full.labels = {"Work"};
    full.kind = "receipt";
    full.in_reply_to = "<p@x>";
    // The list keeps its order and may repeat the in_reply_to id; the expected text has "<p@x>" in
    // both places.
    full.references = {"<r@x>", "<p@x>"};
    full.thread_id = "t1";
    full.thread_size = 3;
    // The four values are answered, forwarded, priority and expires. They are a struct of their
    // own in the record but appear in the JSON directly among the summary's keys, with no "flags"
    // object around them.
    full.flags = {true, true, "high", 1800000000};
    // The full record sets every key after hasAttachments, from category to expires, because those
    // are the ones left out at their defaults. The eleven before them are written even when null
    // or false.
    testing::check_writes<EmailSummary>({
        // An ordinary mail: exactly the eleven keys uid through hasAttachments.
        {ordinary(), "{" + kOrdinary + "}"},
        {full, R"({"uid":7,"folder":"INBOX","messageId":"<m@x>","fromName":"Ann","fromAddr":"ann@x",)"
               R"("subject":"Hi","snippet":"Hello","receivedAt":1700000000,"seen":true,"flagged":true,)"
               R"("hasAttachments":true,"category":"updates","labels":["Work"],"kind":"receipt",)"
               R"("inReplyTo":"<p@x>","references":["<r@x>","<p@x>"],"threadId":"t1","threadSize":3,)"
               R"("answered":true,"forwarded":true,"priority":"high","expires":1800000000})"},
    });
    // The bridge's value: the same keys, sorted.
    EmailSummary flagged = ordinary();
    // The optional members are set out of alphabetical order, and one belongs to the summary while
    // two belong to the flags. In the expected text answered comes first and expires follows
    // category, so the flags are merged before the keys are sorted.
    flagged.category = "c";
    flagged.flags.expires = 5;
    flagged.flags.answered = true;
    EXPECT_EQ(json::to_text(json::to_value(flagged)),
              R"({"answered":true,"category":"c","expires":5,"flagged":false,"folder":"INBOX","fromAddr":null,)"
              R"("fromName":null,"hasAttachments":false,"messageId":null,"receivedAt":null,"seen":false,)"
              R"("snippet":null,"subject":null,"uid":7})");

    // The hit holds a whole summary, but its keys are written at the same level as accountId,
    // score and matchedBy. With forwarded set, the text below also shows that the summary's
    // optional keys come before those of the hit.
    SearchHit hit{ordinary(), "acc", 0.1f, SearchMode::Both};
    hit.summary.flags.forwarded = true;
    EXPECT_EQ(json::to_text(hit),
              "{" + kOrdinary + R"(,"forwarded":true,"accountId":"acc","score":0.1,"matchedBy":"both"})");
    // The bridge holds the single-precision score as the equal double.
    const json::Value value = json::to_value(hit);
    // find gives a pointer that is dereferenced on the next line, so a missing key has to end the
    // test here.
    ASSERT_NE(value.find("score"), nullptr);
    // The float nearest to 0.1 is slightly larger than 0.1. Widened to double it keeps exactly
    // that value, and the shortest decimal that names this double is 0.10000000149011612. The text
    // writer works from the float itself, for which 0.1 is already enough, hence the two spellings
    // of one number.
    EXPECT_EQ(json::to_text(*value.find("score")), "0.10000000149011612");
    // JSON has no notation for NaN. The score is written as null and its key stays, so the set of
    // keys does not depend on the number.
    hit.score = std::numeric_limits<float>::quiet_NaN();
    hit.matched_by = SearchMode::Vec;
    EXPECT_EQ(json::to_text(hit),
              "{" + kOrdinary + R"(,"forwarded":true,"accountId":"acc","score":null,"matchedBy":"vec"})");
    // The generic value holds a real null as well, so the two ways of writing agree on NaN
    // although they differ on the digits of 0.1.
    EXPECT_TRUE(json::to_value(hit).find("score")->is_null());
    // A whole score gets a decimal point, 2.0 and not 2, so it still reads as a floating point
    // number.
    hit.score = 2;
    hit.matched_by = SearchMode::Fts;
    EXPECT_EQ(json::to_text(hit),
              "{" + kOrdinary + R"(,"forwarded":true,"accountId":"acc","score":2.0,"matchedBy":"fts"})");
}

// A head nests its summary under "latest", unlike a search hit, which merges the summary's keys
// into its own.
TEST(MessageRecords, ConversationHeads) {
    // The second participant has neither name nor address. It is still written, with two nulls,
    // and is not dropped from the list.
    const ThreadSummary head{{{"Ann", "ann@x"}, {std::nullopt, std::nullopt}}, ordinary()};
    // A conversation without participants gives an empty list, not null and not a missing key.
    testing::check_writes<ThreadSummary>({
        {head, R"({"participants":[{"name":"Ann","addr":"ann@x"},{"name":null,"addr":null}],)"
               R"("latest":{)" + kOrdinary + "}}"},
        {ThreadSummary{{}, ordinary()}, R"({"participants":[],"latest":{)" + kOrdinary + "}}"},
    });
    // thread_heads answers an object keyed by conversation id.
    std::map<std::string, ThreadSummary> heads{{"t2", head}, {"t1", ThreadSummary{{}, ordinary()}}};
    // The map iterates by key, so t1 comes first although t2 is listed first above. Searching
    // backwards from position 0 can match just at the start, which makes this a prefix test
    // without comparing the whole text.
    const std::string text = json::to_text(heads);
    EXPECT_EQ(text.rfind(R"({"t1":{"participants":[],)", 0), 0u) << text;
    // The comma at the front of the searched text shows that t2 follows another member.
    EXPECT_NE(text.find(R"(,"t2":{"participants":[{"name":"Ann")"), std::string::npos) << text;
}

// Like ordinary() for the full message: uid and folder are set and everything else keeps its
// default, which the test below spells out as the bare text.
EmailDetail detail() {
    EmailDetail d;
    d.uid = 42;
    d.folder = "INBOX";
    return d;
}

// The full message has more fixed keys than the summary: references, the address lists and the
// attachments are written even when empty, where the summary leaves its references out.
TEST(MessageRecords, EmailDetail) {
    // The eighteen keys of a message with nothing but uid and folder. Calendar and reaction would
    // stand between mdnSent and meta.
    const std::string bare =
        R"({"uid":42,"folder":"INBOX","messageId":null,"references":[],"from":null,"to":[],"cc":[],)"
        R"("subject":null,"date":null,"bodyText":null,"bodyHtml":null,"attachments":[],"seen":false,)"
        R"("flagged":false,"receiptTo":null,"mdnSent":false,"meta":{},"security":null})";
    EmailDetail full = detail();
    full.message_id = "<m@x>";
    full.references = {"<r@x>"};
    full.from = EmailAddress{"Ann", "ann@x"};
    full.to = {{std::nullopt, "me@x"}};
    full.cc = {{"Bob", "bob@x"}};
    full.subject = "Lunch";
    // A negative date is an ordinary value, since the member is signed; it must come out unchanged
    // and not as null.
    full.date = -5;
    full.body_text = "see you";
    full.body_html = "<p>see you</p>";
    full.attachments = {{"i.ics", "text/calendar", 9, std::nullopt, std::nullopt, std::nullopt}};
    full.seen = true;
    full.receipt_to = "ann@x";
    full.mdn_sent = true;
    // The invite has to exist before its members are set through the arrow. Just method, uid and
    // ics get values, so the expected text also pins the defaults: sequence 0, no attendees, both
    // flags false and null for the rest.
    full.calendar = CalendarInvite{};
    full.calendar->method = "REQUEST";
    full.calendar->uid = "ev1";
    full.calendar->ics = "BEGIN:VCALENDAR";
    full.reaction = MailReaction{{"👍"}, "<t@x>"};
    // Here the mark stays inside an object of its own, "meta", which lists what is set and is {}
    // when nothing is. In a summary the same mark stands among the other keys.
    full.meta.forwarded = true;
    // An empty MailSecurity differs from none: it is written as an object with three nulls, while
    // an absent one is written as null.
    full.security = MailSecurity{};
    testing::check_writes<EmailDetail>({
        // Neither calendar nor reaction without them; meta and security always.
        {detail(), bare},
        {full, R"({"uid":42,"folder":"INBOX","messageId":"<m@x>","references":["<r@x>"],)"
               R"("from":{"name":"Ann","addr":"ann@x"},"to":[{"name":null,"addr":"me@x"}],)"
               R"("cc":[{"name":"Bob","addr":"bob@x"}],"subject":"Lunch","date":-5,"bodyText":"see you",)"
               R"("bodyHtml":"<p>see you</p>","attachments":[{"name":"i.ics","mime":"text/calendar","size":9,)"
               R"("contentId":null,"contentBase64":null}],"seen":true,"flagged":false,"receiptTo":"ann@x",)"
               R"("mdnSent":true,"calendar":{"method":"REQUEST","uid":"ev1","sequence":0,"summary":null,)"
               R"("location":null,"description":null,"conferenceUrl":null,"start":null,"end":null,)"
               R"("organizer":null,"attendees":[],"cancelled":false,"recurring":false,"ics":"BEGIN:VCALENDAR"},)"
               R"("reaction":{"emoji":["👍"],"target":"<t@x>"},"meta":{"forwarded":true},)"
               R"("security":{"signature":null,"encryption":null,"autocrypt":null}})"},
    });
    // Through the bridge the keys come out sorted: attachments first, uid last.
    EXPECT_EQ(json::to_text(json::to_value(detail())),
              R"({"attachments":[],"bodyHtml":null,"bodyText":null,"cc":[],"date":null,"flagged":false,)"
              R"("folder":"INBOX","from":null,"mdnSent":false,"messageId":null,"meta":{},"receiptTo":null,)"
              R"("references":[],"security":null,"seen":false,"subject":null,"to":[],"uid":42})");
}

// These records use snake_case keys when written and when read, unlike the other records of the
// tests above. Data stored under message_id would lose that member if the key were renamed to
// camelCase, because the reader skips unknown keys without complaint.
TEST(MessageRecords, Uncached) {
    // The reads below compare with this record, so it carries the defaults: no ids and no
    // references.
    const Uncached hidden{5, true, std::nullopt, std::nullopt, {}};
    const Uncached reply{6, false, "<m@x>", "<p@x>", {"<r@x>", "<p@x>"}};
    testing::check_writes<Uncached>({
        {hidden, R"({"uid":5,"hidden":true,"message_id":null,"in_reply_to":null,"references":[]})"},
        {reply, R"({"uid":6,"hidden":false,"message_id":"<m@x>","in_reply_to":"<p@x>","references":["<r@x>","<p@x>"]})"},
    });
    // Just uid and hidden are required. In the array form the references may be left off the end,
    // as in the row with four elements, and read as an empty list.
    const std::vector<ReadCase<Uncached>> cases = {
        {R"({"uid":5,"hidden":true})", hidden, ""},
        {R"([5,true,null,null])", hidden, ""},
        // camelCase keys are other keys: skipped.
        {R"({"uid":5,"hidden":true,"messageId":"<m@x>"})", hidden, ""},
        {R"({"uid":5})", std::nullopt, "missing field `hidden`"},
    };
    testing::check_reads(cases);
    // The setting: folder name to the list of that folder.
    auto stored = json::from_text<std::map<std::string, std::vector<Uncached>>>(
        R"({"INBOX":[{"uid":5,"hidden":true}],"Archive":[]})");
    // The list under "Archive" is empty but present. The at() calls below throw on a key that is
    // not there, so they also check that both folders were kept.
    ASSERT_TRUE(stored.ok()) << stored.error().inner();
    EXPECT_EQ(stored->at("INBOX").front(), hidden);
    EXPECT_TRUE(stored->at("Archive").empty());
}

}  // namespace
}  // namespace velta
