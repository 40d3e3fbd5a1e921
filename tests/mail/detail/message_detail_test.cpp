// The reader's detail of a raw message: header rules, bodies of signed
// content, SVG drawings, and the cache variant's attachment contents.
#include "mail/detail/message_detail.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/detail/scripted_backend.h"
#include "mail/mime/message_content.h"
#include "mail/outgoing/reactions_mail.h"
#include "support/loopback_http_receiver.h"
#include "support/manual_clock.h"

namespace velta::mail {
namespace {

// Feeds raw messages to the functions that build the reader's detail and its cache variant, and
// checks the addresses, bodies, attachments, signature verdict and invitation that come out.
// Parsing and body extraction are real, while S/MIME answers come from a scripted backend. One
// test compares the bodies with those of the copying reader, and another calls the receipt rule
// directly on a parsed message. The DetailEnv points at the clock inside Env, so an Env has to
// outlive the calls made with it.
struct Env {
    std::shared_ptr<scripted::ScriptedBackend> backend = std::make_shared<scripted::ScriptedBackend>();
    velta::test::ManualClock clock;
    DetailEnv env() { return DetailEnv{backend, &clock}; }
};

std::string b64(std::string_view s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(MessageDetail, UnparsableBytesAreAParseError) {
    Env e;
    // The kind must stay Parse in both languages while the text changes, so code that branches on
    // an error should use the kind.
    for (UiLanguage lang : {UiLanguage::English, UiLanguage::French}) {
        set_ui_language(lang);
        auto d = message_detail_from_raw(e.env(), 1, "INBOX", "", false, false);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error().kind(), AppError::Kind::Parse);
        EXPECT_EQ(d.error().text(), lang == UiLanguage::English ? "parse: parse failed" : "parse: parse échoué");
    }
    // The language is global, so French left set here would reach later tests in the same process.
    set_ui_language(UiLanguage::English);
}

// The detail moves the bodies out of the parsed message: the same bodies as
// the copying reader, also where one part is both bodies or the reaction.
TEST(MessageDetail, BodiesAsTheCopyingReaderGivesThem) {
    Env e;
    const std::string head = "From: a@x\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    // The cases differ in where the bodies come from: a lone HTML or text part, a reaction, flowed
    // text, two alternatives, and a mixed message with HTML ahead of text. With a lone part,
    // moving the text out for one use too early would leave the other empty.
    const std::string cases[] = {
        head + "Content-Type: text/html\r\n\r\n<p>hi <b>there</b></p>\r\n",
        head + "Content-Type: text/plain\r\n\r\njust text\r\n",
        head + "Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: reaction\r\n\r\n\xF0\x9F\x91\x8D\r\n",
        head + "Content-Type: text/plain; format=flowed\r\n\r\nsoft \r\nbreak\r\n",
        head + "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
               "--a\r\nContent-Type: text/html\r\n\r\n<p>rich</p>\r\n--a--\r\n",
        head + "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n<p>one</p>\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--m--\r\n",
    };
    for (const auto& raw : cases) {
        // The detail is given the raw text and not this parsed message, so whatever it moves out
        // cannot empty parsed, which is still needed for the reaction check at the end of the
        // loop.
        const auto parsed = parse_message(raw);
        ASSERT_TRUE(parsed);
        const MessageContents copied = extract_message_contents(*parsed, true);
        auto d = message_detail_from_raw(e.env(), 1, "INBOX", raw, false, false);
        ASSERT_TRUE(d.ok()) << raw;
        EXPECT_EQ(d->body_text, copied.body_text) << raw;
        EXPECT_EQ(d->body_html, copied.body_html) << raw;
        EXPECT_EQ(d->reaction, reaction_emoji_from_body(*parsed)) << raw;
    }
}

TEST(MessageDetail, HeaderRules) {
    Env e;
    // Several headers are repeated or malformed on purpose, because each field has its own rule
    // for which occurrence counts.
    const std::string raw =
        "From: Team: Ann <ann@x.example>, ben@x.example;\r\n"
        "From: Mallory <boss@evil.example>\r\n"
        "To: Team: Ann <ann@x.example>, ben@x.example;, carl@y.example\r\n"
        "Subject: first\r\nSubject: second\r\n"
        "Date: not a date at all\r\n"
        "Message-ID: <id1@x.example>\r\nReferences: <r1@x> <r2@x>\r\n"
        "Disposition-Notification-To: Ann <ann@x.example>\r\n"
        "Content-Type: text/plain\r\n\r\nHello\r\n";
    auto d = message_detail_from_raw(e.env(), 77, "Archive", raw, true, false);
    ASSERT_TRUE(d.ok()) << d.error().text();
    ASSERT_TRUE(d->from);
    EXPECT_EQ(d->from->addr, "ann@x.example");  // the first From, first address of its group
    ASSERT_TRUE(d->meta.from_domain);
    EXPECT_TRUE(d->meta.from_domain->suspicious);  // two From fields: the reader warns
    // The group in To is flattened: its two members and carl, who stands outside it, make three
    // recipients.
    ASSERT_EQ(d->to.size(), 3u);
    EXPECT_EQ(d->to[1].addr, "ben@x.example");
    // The last Subject wins, whereas for From it is the first.
    EXPECT_EQ(d->subject, "second");
    // A date that cannot be read leaves the field empty and does not fail the message.
    EXPECT_FALSE(d->date);
    EXPECT_EQ(d->message_id, "<id1@x.example>");  // as carried, as a folder listing stores it
    // The ids in References lose their angle brackets while message_id keeps them, so the two
    // forms cannot be compared as they are.
    EXPECT_EQ(d->references, (std::vector<std::string>{"r1@x", "r2@x"}));
    EXPECT_EQ(d->receipt_to, "ann@x.example");
    // uid, folder and the seen and flagged flags are passed through from the arguments; nothing in
    // the raw text supplies them.
    EXPECT_EQ(d->uid, 77u);
    EXPECT_EQ(d->folder, "Archive");
    EXPECT_TRUE(d->seen);
    EXPECT_FALSE(d->flagged);
    EXPECT_FALSE(d->mdn_sent);
    EXPECT_FALSE(d->meta.answered);
    EXPECT_FALSE(d->security);
    // With nothing signed or encrypted in the message, the security backend must not be called at
    // all.
    EXPECT_EQ(e.backend->calls, 0);
}

TEST(MessageDetail, ReadReceiptAddress) {
    // The first address of the last Disposition-Notification-To field is used, and one without a
    // domain gives none. An Auto-Submitted header suppresses the receipt unless it is empty or
    // says no, in any letter case, so automatic replies do not ask for one.
    struct Case {
        const char* headers;
        std::optional<std::string> want;
    } cases[] = {
        {"Disposition-Notification-To: a@x, b@y\r\n", "a@x"},
        {"Disposition-Notification-To: nobody\r\n", std::nullopt},
        {"Auto-Submitted: No\r\nDisposition-Notification-To: a@x\r\n", "a@x"},
        {"Auto-Submitted: \r\nDisposition-Notification-To: a@x\r\n", "a@x"},
        {"Auto-Submitted: auto-replied\r\nDisposition-Notification-To: a@x\r\n", std::nullopt},
        {"Disposition-Notification-To: first@x\r\nDisposition-Notification-To: <last@x>\r\n", "last@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        // The line break after the headers ends the header block, so each case must bring complete
        // lines of its own.
        auto m = parse_message(std::string("From: a@x\r\n") + c.headers + "\r\nbody\r\n");
        ASSERT_TRUE(m);
        EXPECT_EQ(read_receipt_address(*m), c.want);
    }
}

TEST(MessageDetail, OpaqueSignedShowsTheSignedContent) {
    Env e;
    // This is the content the backend will report as signed. It never appears in the raw message,
    // so finding its text in the detail proves that the detail was built from the verified
    // content.
    const std::string inner = "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\n"
                              "Signed words\r\n--i\r\nContent-Type: application/pdf; name=a.pdf\r\n"
                              "Content-Disposition: attachment; filename=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                              b64("%PDF-1.4 pdf") + "\r\n--i--\r\n";
    e.backend->smime = [&](ByteView) {
        SmimeVerification v;
        v.check.scheme = Scheme::Smime;
        v.check.status = SigStatus::Verified;
        v.check.reason = Reason::Trusted;
        v.content = std::vector<std::uint8_t>(inner.begin(), inner.end());
        return v;
    };
    // The payload is not real CMS data. That is enough, because the scripted verification ignores
    // its input and answers with inner.
    const std::string raw = "From: Ann <ann@x.example>\r\nSubject: outer subject\r\n"
                            "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=smime.p7m\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" + b64("DER bytes") + "\r\n";
    auto d = message_detail_from_raw(e.env(), 1, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok()) << d.error().text();
    // Subject and sender stay those of the outer message, while the body and attachments are taken
    // from the signed content.
    EXPECT_EQ(d->subject, "outer subject");
    EXPECT_EQ(d->from->addr, "ann@x.example");
    // There is no line break at the end, because the one before a boundary belongs to the boundary
    // and not to the part.
    EXPECT_EQ(d->body_text, "Signed words");
    ASSERT_EQ(d->attachments.size(), 1u);
    EXPECT_EQ(d->attachments[0].name, "a.pdf");
    ASSERT_TRUE(d->security && d->security->signature);
    EXPECT_EQ(d->security->signature->status, SigStatus::Verified);

    // The cache keeps every attachment's content of such mail.
    auto cached = cache_detail_from_raw(e.env(), 1, "INBOX", raw, false, false);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->attachments.size(), 1u);
    // In the cache variant of an unsigned message a PDF loses its content, as the next test shows;
    // inside opaque signed content it is kept.
    EXPECT_TRUE(cached->attachments[0].content_base64);
}

TEST(MessageDetail, CacheKeepsOnlyInlineImageContents) {
    Env e;
    // The HTML refers to the image by its Content-ID, and the PDF is an ordinary attachment beside
    // it, so one message shows both sides of the rule. The contents need not be valid, as the
    // declared types decide here.
    const std::string raw =
        "From: a@x\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: text/html\r\n\r\n<p>hi <img src=\"cid:logo@x\"></p>\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        b64("\x89PNG fake") + "\r\n--r--\r\n"
        "--b\r\nContent-Type: application/pdf; name=doc.pdf\r\nContent-Disposition: attachment; filename=doc.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + b64("%PDF-1.4 body") + "\r\n--b--\r\n";
    auto cached = cache_detail_from_raw(e.env(), 3, "INBOX", raw, false, false);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->attachments.size(), 2u);
    for (const auto& a : cached->attachments) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.content_base64.has_value(), a.mime == "image/png");
        // The size is filled in even where the content was left out, so an empty content field
        // does not mean an empty attachment.
        EXPECT_GT(a.size, 0u);
    }
    auto full = message_detail_from_raw(e.env(), 3, "INBOX", raw, false, false);
    ASSERT_TRUE(full.ok());
    // The ordinary detail of the same message carries the contents of both attachments, so leaving
    // the PDF out is a rule of the cache variant alone.
    for (const auto& a : full->attachments) EXPECT_TRUE(a.content_base64) << a.name;
    // The cache variant answers unparsable bytes with an empty optional and no error text.
    EXPECT_FALSE(cache_detail_from_raw(e.env(), 3, "INBOX", "", false, false));
}

TEST(MessageDetail, SvgDrawingsNeverReachTheReader) {
    Env e;
    // One drawing is used twice, first inline with a Content-ID and then as a named attachment, so
    // any difference in the result comes from the part's role and not from its content.
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
    const std::string raw =
        "From: a@x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:d@x\">\r\n"
        "--b\r\nContent-Type: image/svg+xml\r\nContent-ID: <d@x>\r\nContent-Disposition: inline\r\n\r\n" + svg + "\r\n"
        "--b\r\nContent-Type: image/svg+xml; name=plan.svg\r\nContent-Disposition: attachment; filename=plan.svg\r\n\r\n" +
        svg + "\r\n--b--\r\n";
    auto d = message_detail_from_raw(e.env(), 1, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d->attachments.size(), 2u);
    for (const auto& a : d->attachments) {
        SCOPED_TRACE(a.name);
        // Only the inline drawing has a Content-ID, which tells the two entries apart. It comes
        // back as a PNG picture that the HTML can still show.
        if (a.content_id) {
            EXPECT_EQ(a.mime, "image/png");
            ASSERT_TRUE(a.content_base64);
            EXPECT_TRUE(a.content_base64->starts_with("iVBORw0KGgo"));  // PNG signature
        } else {
            // The attached drawing stays in the list under its name but without content, so a
            // caller cannot take a missing content_base64 for a missing attachment.
            EXPECT_FALSE(a.content_base64);
            EXPECT_EQ(a.name, "plan.svg");
        }
    }
}

}  // namespace
}  // namespace velta::mail

namespace velta::mail {
namespace {

TEST(MessageDetail, AnSvgDrawingLoadsNothingFromOutside) {
    // Listens on the local machine, so a request caused by the drawing would be recorded without
    // any outside network. It must exist before the SVG is written, because its port goes into the
    // URL.
    corvane_test::LoopbackHttpReceiver receiver;
    const std::string url = "http://127.0.0.1:" + std::to_string(receiver.port()) + "/pixel.png";
    // The drawing tries three kinds of reference: an image over HTTP, a local file through the
    // older xlink attribute, and a style sheet import. The plain rectangle gives a renderer
    // something to draw without them.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                            "width=\"16\" height=\"16\"><image href=\"" + url + "\" width=\"16\" height=\"16\"/>"
                            "<image xlink:href=\"file:///etc/passwd\" width=\"16\" height=\"16\"/>"
                            "<style>@import url(" + url + ");</style><rect width=\"4\" height=\"4\"/></svg>";
    Env e;
    const std::string raw = "From: a@x\r\nContent-Type: multipart/related; boundary=b\r\n\r\n"
                            "--b\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:d@x\">\r\n"
                            "--b\r\nContent-Type: image/svg+xml\r\nContent-ID: <d@x>\r\n\r\n" + svg + "\r\n--b--\r\n";
    auto d = message_detail_from_raw(e.env(), 1, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d->attachments.size(), 1u);
    EXPECT_NE(d->attachments[0].mime, "image/svg+xml");  // rendered or dropped, never handed on
    // Waits up to 300 milliseconds for one request and expects none. Looking at the list at once
    // could miss a request that was still on its way.
    EXPECT_FALSE(receiver.wait_for(1, std::chrono::milliseconds(300)));
    EXPECT_TRUE(receiver.requests().empty());
}

TEST(MessageDetail, CarriesTheInvitationOfItsCalendarPart) {
    Env e;
    // The calendar part is an alternative to the plain text and not an attachment, so the
    // invitation has to be found among the body parts.
    const std::string raw =
        "From: Org <org@x.example>\r\nTo: me@y.example\r\nSubject: Review\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nJoin us.\r\n"
        "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n"
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:rev-1\r\nSEQUENCE:2\r\n"
        "SUMMARY:Design review\r\nDTSTART:20270105T090000Z\r\nDTEND:20270105T100000Z\r\n"
        "ORGANIZER;CN=Org:mailto:org@x.example\r\nATTENDEE;CN=Me:mailto:me@y.example\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n--b--\r\n";
    auto d = message_detail_from_raw(e.env(), 5, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok()) << d.error().text();
    ASSERT_TRUE(d->calendar);
    EXPECT_EQ(d->calendar->method, "REQUEST");
    EXPECT_EQ(d->calendar->uid, "rev-1");
    // SEQUENCE is read as a number, so a later update of the same uid can be told from an earlier
    // one by comparing values.
    EXPECT_EQ(d->calendar->sequence, 2u);
    EXPECT_EQ(d->calendar->summary, "Design review");
    // The organizer is not counted among the attendees: the event has one ATTENDEE line, so one
    // entry is expected.
    ASSERT_EQ(d->calendar->attendees.size(), 1u);

    // This message has no Content-Type header and so counts as plain text. The calendar field must
    // then stay unset, not hold an empty invitation.
    auto plain = message_detail_from_raw(e.env(), 6, "INBOX",
                                         "From: a@x.example\r\nSubject: s\r\n\r\nno invitation\r\n", false, false);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->calendar);
}

}  // namespace
}  // namespace velta::mail
