// Reading a test folder from a real Dovecot: summaries with previews and
// marks, the cache's bodies, the reader's detail, raw bytes, the catch-up of
// new mail; doveadm shows that none of it marked a message read.
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/summary_fetch.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/openssl_fixtures.h"

namespace velta::imap {
namespace {

using test::DovecotPeer;
using test::DovecotUser;

// Base64 in CRLF-ended lines of at most 76 letters: 100 bytes give 136 letters, so one line of 76
// and one of 60. Empty input gives an empty string.
std::string b64(std::string_view s) {
    std::string out = base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    std::string lines;
    // The last line gets its CRLF too. The callers rely on it, since they append the next
    // delimiter such as "--r--" directly and a delimiter must begin a line.
    for (std::size_t i = 0; i < out.size(); i += 76) lines += out.substr(i, 76) + "\r\n";
    return lines;
}

// Ends after the Content-Type line and without the empty line that closes a header. Callers can
// therefore add further fields, such as a transfer encoding, and must write the closing "\r\n"
// themselves. The subject also makes up the Message-ID and is the key by which the tests find a
// message again, so it should differ within a folder.
std::string head(const std::string& subject, const std::string& content_type) {
    return "From: Ann Example <ann@test.local>\r\nTo: me@test.local\r\nSubject: " + subject +
           "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\nMessage-ID: <" + subject + "@test.local>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: " + content_type + "\r\n";
}

const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/></svg>";

// The test folder, in UID order.
std::vector<std::string> test_folder() {
    const auto& ossl = corvane_test::OpensslFixtures::get();
    // With -nodetach the signed text is carried inside the CMS object, so the message has no
    // readable part beside it. The output is wrapped because it goes into the body as it is.
    const std::string opaque =
        ossl.openssl("cms -sign -nodetach -binary -in msg.txt -signer alice.pem -inkey alice.key -outform DER | base64 -w 76");
    const std::string enveloped = ossl.openssl("base64 -in enc_issuer.der");
    std::vector<std::string> m;
    // The position in this list matters: the test fetches uids[0] as this plain note and uids[2]
    // as the "mixed" message. New messages belong at the end.
    m.push_back(head("plain", "text/plain; charset=utf-8") + "\r\nJust a plain note.\r\n");
    m.push_back(head("alternative", "multipart/alternative; boundary=a") +
                "\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                "Caf=C3=A9 tonight?\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>Caf&eacute; tonight?</p>\r\n--a--\r\n");
    // The first child is a multipart/related, so the preview has to go down two levels to the
    // HTML. The picture is only referenced by its Content-ID, while the PDF is disposed as an
    // attachment, which gives the folder one of each kind in a single message.
    m.push_back(head("mixed", "multipart/mixed; boundary=m") +
                "\r\n--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
                "--r\r\nContent-Type: text/html\r\n\r\n<p>See the logo <img src=\"cid:logo@test\"></p>\r\n"
                "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@test>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                b64("\x89PNG\r\n\x1a\nfake png") + "--r--\r\n"
                "--m\r\nContent-Type: application/pdf; name=report.pdf\r\n"
                "Content-Disposition: attachment; filename=report.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                b64("%PDF-1.4 a report") + "--m--\r\n");
    // The SVG has a Content-ID but no disposition, so this message must not get the attachment
    // mark.
    m.push_back(head("drawing", "multipart/related; boundary=s") +
                "\r\n--s\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:d@test\">\r\n"
                "--s\r\nContent-Type: image/svg+xml\r\nContent-ID: <d@test>\r\n\r\n" + kSvg + "\r\n--s--\r\n");
    m.push_back(head("forward", "multipart/mixed; boundary=f") +
                "\r\n--f\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
                "--f\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" +
                head("inner", "text/plain") + "\r\nThe enclosed words.\r\n--f--\r\n");
    m.push_back(head("opaque", "application/pkcs7-mime; smime-type=signed-data; name=smime.p7m") +
                "Content-Transfer-Encoding: base64\r\n\r\n" + opaque);
    m.push_back(head("enveloped", "application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m") +
                "Content-Transfer-Encoding: base64\r\n\r\n" + enveloped);
    // The nine bytes of "key bytes" encode to exactly 12 letters without padding. The substr drops
    // the CRLF that b64 adds, which would otherwise split the header field. The field can stand
    // before head() because the order of header fields is free.
    m.push_back("Autocrypt: addr=ann@test.local; prefer-encrypt=mutual; keydata=" + b64("key bytes").substr(0, 12) +
                "\r\n" + head("autocrypt", "text/plain") + "\r\nHello with a key.\r\n");
    return m;
}

// Both ctx and env hold the address of clock. It is declared before them and so destroyed after
// them, and a Client has to stay where it was built.
struct Client {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    boost::asio::thread_pool pool{2};
    mail::DetailEnv env{mail::real_security_backend(), &clock};
    Account account;
    LoginSecret secret;

    Client(DovecotPeer& peer, const DovecotUser& u) : secret(LoginSecret::password(u.password)) {
        // The test compares an error text word for word, so the language is fixed first.
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        // The CA of the test server is the trust anchor, so its certificate can be checked like a
        // real one.
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        account.id = "acc-" + u.name;
        account.email = u.name;
        account.imap_host = "localhost";
        account.imap_port = peer.imaps_port();
        account.imap_security = Security::Ssl;
    }
    // Waits for work still running on the pool before the members it may use, such as env and
    // clock, are destroyed.
    ~Client() { pool.join(); }
    // Signs in and selects the folder, then hands the session to the caller, who logs it out. The
    // checks are EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    std::unique_ptr<ImapSession> selected(const std::string& folder) {
        auto s = loop.run(imap_connect(ctx, account, secret));
        EXPECT_TRUE(s.ok()) << s.error().text();
        auto sel = loop.run(imap_select(**s, MailboxName::wire(folder)));
        EXPECT_TRUE(sel.ok());
        return std::move(*s);
    }
};

// Returns the first match as a pointer into the list, so the list must outlive it, or nullptr if
// no subject fits. Looking up by subject keeps the tests independent of the order in which bodies
// come back.
const EmailDetail* by_subject(const std::vector<EmailDetail>& list, const std::string& subject) {
    for (const auto& d : list)
        if (d.subject == subject) return &d;
    return nullptr;
}

TEST(DovecotReading, TheTestFolderLeavesEveryMessageUnseen) {
    auto& peer = DovecotPeer::shared();
    // A user of its own starts with an empty mailbox, so the counts below hold although the server
    // is shared with other tests.
    auto user = peer.new_user("reading");
    const auto folder = test_folder();
    for (const auto& raw : folder) peer.save(user, "INBOX", raw);
    const auto uids = peer.search_uids(user, "INBOX");
    // The folder and the UIDs are matched by position further down, so the counts have to agree
    // before anything is read.
    ASSERT_EQ(uids.size(), folder.size());
    Client c(peer, user);

    // Summaries with previews.
    auto session = c.selected("INBOX");
    auto summaries = c.loop.run(imap_fetch_summaries(*session, "INBOX", uids, true));
    ASSERT_TRUE(summaries.ok()) << summaries.error().text();
    ASSERT_EQ(summaries->size(), folder.size());
    std::map<std::string, EmailSummary> rows;
    // Every message in the folder has a subject, so the dereference holds. A subject missing from
    // the reply later shows as an empty row that fails its check, because operator[] creates it.
    for (const auto& s : *summaries) rows[*s.subject] = s;
    EXPECT_EQ(rows["plain"].snippet, "Just a plain note.");
    EXPECT_EQ(rows["alternative"].snippet, "Café tonight?");
    // The image tag adds no text and the space before it is trimmed.
    EXPECT_EQ(rows["mixed"].snippet, "See the logo");
    EXPECT_TRUE(rows["mixed"].has_attachments);
    EXPECT_TRUE(rows["forward"].has_attachments);
    EXPECT_FALSE(rows["drawing"].has_attachments);
    EXPECT_EQ(rows["plain"].from_addr, "ann@test.local");
    EXPECT_EQ(rows["plain"].message_id, "<plain@test.local>");
    EXPECT_EQ(rows["plain"].category, "primary");
    // 7 February 2022, 10:00 UTC, in Unix seconds: the moment in the Date header, not the time the
    // test saved the message.
    EXPECT_EQ(rows["plain"].received_at, 1644228000);
    auto headers = c.loop.run(imap_fetch_headers(*session, "INBOX", uids));
    ASSERT_TRUE(headers.ok());
    // The same messages fetched as headers only must come without a preview.
    EXPECT_FALSE(headers->front().snippet);
    c.loop.run(imap_logout(*session));

    // The cache's bodies: inline images keep their bytes, other attachments only their description.
    auto bodies = c.loop.run(imap_fetch_bodies(c.ctx, c.pool.get_executor(), c.env, c.account, c.secret, "INBOX", uids));
    ASSERT_TRUE(bodies.ok()) << bodies.error().text();
    ASSERT_EQ(bodies->size(), folder.size());
    const EmailDetail* mixed = by_subject(*bodies, "mixed");
    ASSERT_TRUE(mixed);
    for (const auto& a : mixed->attachments) {
        SCOPED_TRACE(a.name);
        // Comparing the two flags checks both directions at once: the PNG must bring its bytes and
        // the PDF must not.
        EXPECT_EQ(a.content_base64.has_value(), a.mime == "image/png");
    }
    const EmailDetail* drawing = by_subject(*bodies, "drawing");
    // The null check comes first in the condition, so a message that was not found fails the test
    // instead of crashing it. The checks below are built the same way.
    ASSERT_TRUE(drawing && drawing->attachments.size() == 1);
    EXPECT_EQ(drawing->attachments[0].mime, "image/png");  // no SVG reaches the front end
    const EmailDetail* forward = by_subject(*bodies, "forward");
    ASSERT_TRUE(forward && forward->attachments.size() == 1 && forward->attachments[0].message);
    EXPECT_EQ(forward->attachments[0].message->subject, "inner");
    const EmailDetail* opaque = by_subject(*bodies, "opaque");
    ASSERT_TRUE(opaque);
    ASSERT_TRUE(opaque->body_text);
    // This sentence exists only inside the signed object, so finding it shows that the CMS wrapper
    // was opened.
    EXPECT_NE(opaque->body_text->find("Hello, signed world."), std::string::npos);
    ASSERT_TRUE(opaque->security && opaque->security->signature);
    EXPECT_EQ(opaque->security->signature->scheme, Scheme::Smime);
    EXPECT_NE(opaque->security->signature->status, SigStatus::Verified);  // the test CA is no built-in root
    const EmailDetail* enveloped = by_subject(*bodies, "enveloped");
    ASSERT_TRUE(enveloped && enveloped->security && enveloped->security->encryption);
    EXPECT_EQ(enveloped->security->encryption->scheme, Scheme::Smime);
    // CMS lists the recipients outside the encrypted content, so they can be shown without a key.
    EXPECT_FALSE(enveloped->security->encryption->recipients.empty());
    const EmailDetail* autocrypt = by_subject(*bodies, "autocrypt");
    ASSERT_TRUE(autocrypt && autocrypt->security && autocrypt->security->autocrypt);
    EXPECT_TRUE(autocrypt->security->autocrypt->prefer_encrypt);

    // The reader's detail, with every attachment's content, and the raw bytes.
    auto detail = c.loop.run(
        imap_fetch_message(c.ctx, c.pool.get_executor(), c.env, c.account, c.secret, "INBOX", uids[2]));
    ASSERT_TRUE(detail.ok()) << detail.error().text();
    // uids[2] is the third message of test_folder().
    EXPECT_EQ(detail->subject, "mixed");
    // Unlike in the cache's bodies, here the PDF must have its content as well.
    for (const auto& a : detail->attachments) EXPECT_TRUE(a.content_base64) << a.name;
    // A UID far beyond the last one saved. IMAP answers a UID FETCH for an unknown UID with OK and
    // no data, so the "not found" has to be made from the empty answer.
    auto missing = c.loop.run(
        imap_fetch_message(c.ctx, c.pool.get_executor(), c.env, c.account, c.secret, "INBOX", uids.back() + 100));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "not found: message uid=" + std::to_string(uids.back() + 100));
    auto raw = c.loop.run(imap_fetch_raw(c.ctx, c.account, c.secret, "INBOX", {uids[0]}));
    ASSERT_TRUE(raw.ok() && raw->size() == 1);
    EXPECT_NE(raw->front().find("Just a plain note."), std::string::npos);

    // This comes last on purpose: each kind of fetch above has run by now, and a single one that
    // read a body without PEEK would have set \Seen and lowered the count.
    const auto status = peer.mailbox_status(user, "INBOX");
    EXPECT_EQ(status.at("unseen"), std::to_string(folder.size()));
    for (std::uint32_t uid : uids) EXPECT_EQ(peer.flags_of(user, "INBOX", uid).find("\\Seen"), std::string::npos);
}

TEST(DovecotReading, NewMailSinceAUidWithItsKinds) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("newmail");
    peer.save(user, "INBOX", head("old", "text/plain") + "\r\nold\r\n");
    // Taken after "old" is saved and before the others, so it is the lowest UID the new mail can
    // get and leaves "old" out.
    const std::uint32_t from = peer.search_uids(user, "INBOX").back() + 1;
    peer.save(user, "INBOX", head("note", "text/plain") + "\r\nnew\r\n");
    // The reaction is recognised by a part whose disposition is "reaction", not by the words in
    // the first part.
    peer.save(user, "INBOX", head("reaction", "multipart/mixed; boundary=x") +
                                 "\r\n--x\r\nContent-Type: text/plain\r\n\r\nAnn reacted\r\n"
                                 "--x\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: reaction\r\n\r\n"
                                 "\xF0\x9F\x91\x8D\r\n--x--\r\n");
    peer.save(user, "INBOX", head("accepted", "multipart/alternative; boundary=c") +
                                 "\r\n--c\r\nContent-Type: text/plain\r\n\r\nAccepted\r\n"
                                 "--c\r\nContent-Type: text/calendar; method=REPLY\r\n\r\nBEGIN:VCALENDAR\r\n"
                                 "METHOD:REPLY\r\nEND:VCALENDAR\r\n--c--\r\n");
    // No header here marks the message as automatic, so the subject is all there is to recognise
    // it by.
    peer.save(user, "INBOX", head("Automatic reply: away", "text/plain") + "\r\nI am away.\r\n");
    // The client selects the folder after all messages are saved, so its session sees them from
    // the start.
    Client c(peer, user);
    auto session = c.selected("INBOX");
    auto r = c.loop.run(fetch_new_summaries(*session, "INBOX", from));
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->summaries.size(), 4u);
    EXPECT_EQ(r->summaries[0].uid, from);
    // Ordinary mail has no kind at all, not a default name.
    EXPECT_FALSE(r->summaries[0].kind);
    EXPECT_EQ(r->summaries[1].kind, "reaction");
    EXPECT_EQ(r->summaries[2].kind, "calendar-reply");
    EXPECT_EQ(r->summaries[3].kind, "autoreply");
    EXPECT_EQ(r->next_uid, r->summaries.back().uid + 1);
    // Asks again from just behind the last message. In IMAP a range such as 6:* still matches the
    // last message when its UID is 5, so an implementation that uses one has to drop that row, or
    // the newest mail would be reported again on every round.
    auto again = c.loop.run(fetch_new_summaries(*session, "INBOX", r->next_uid));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->summaries.empty());
    // With nothing new the position stays where it was, neither reset nor moved on.
    EXPECT_EQ(again->next_uid, r->next_uid);
    c.loop.run(imap_logout(*session));
    // The one old message and the four new ones.
    EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("unseen"), "5");
}

}  // namespace
}  // namespace velta::imap
