// Message and summary fetches against the scripted server: refusals,
// unsolicited responses, broken replies, the catch-up of new mail.
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/summary_fetch.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::imap {
namespace {

using Server = test::FakeImapServer;

// The announced size counts bytes, not characters, and has to match what follows exactly. A wrong
// count would make the reader take part of the message as protocol text or the other way round.
std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}"; }

// The subject also forms the Message-ID, so mails with different subjects get different ids. Keep
// subjects free of spaces and angle brackets for that reason. PeekingCommands compares the parsed
// text with the default body.
std::string mail(const std::string& subject, const std::string& body = "Body text.\r\n") {
    return "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject +
           "\r\nDate: Mon, 2 Jan 2006 22:04:05 +0000\r\nMessage-ID: <" + subject +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// One FETCH response carrying a whole message as a literal: its first line
// and the literal with the closing parenthesis (the server sends lines).
std::vector<std::string> fetch_lines(std::uint32_t seq, const std::string& items, const std::string& message) {
    // Response line, literal and closing parenthesis stay in one element, although the message
    // holds line breaks of its own. Tests can therefore insert other responses between elements
    // without landing inside a literal.
    std::string joined = "* " + std::to_string(seq) + " FETCH (" + items + " BODY[] " + literal(message) + "\r\n" +
                         message + ")";
    return {joined};
}

// Holds what a fetch needs around the scripted server. Both ctx and env keep a pointer to the
// clock member, so the clock is declared before them and a Harness has to stay where it was built.
// The helpers run one operation on the loop until it finishes and hand back its result.
struct Harness {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    // A single worker, apart from the thread that drives the loop.
    // DetailsAreBuiltOffTheRuntimeThreads relies on that separation.
    boost::asio::thread_pool pool{1};
    mail::DetailEnv env{mail::inert_security_backend(), &clock};
    LoginSecret secret = LoginSecret::password("secret");

    Harness() {
        // Several tests compare error texts word for word, so the language must be fixed before
        // the first fetch.
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
    }
    // Waits for work still running on the pool while env and clock, which that work may use, are
    // alive. Members are destroyed after this body.
    ~Harness() { pool.join(); }
    // The port comes from the given server, so tests with two servers get an account for each,
    // with the same id.
    Account account(const Server& s) const {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = s.port();
        a.imap_security = Security::Ssl;
        return a;
    }
    Result<EmailDetail> message(const Server& s, std::uint32_t uid) {
        return loop.run(imap_fetch_message(ctx, pool.get_executor(), env, account(s), secret, "INBOX", uid));
    }
    Result<std::vector<EmailDetail>> bodies(const Server& s, std::vector<std::uint32_t> uids) {
        return loop.run(imap_fetch_bodies(ctx, pool.get_executor(), env, account(s), secret, "INBOX", uids));
    }
    // Takes neither the pool nor env, since the messages are returned as bytes and no details are
    // built from them.
    Result<std::vector<std::string>> raw(const Server& s, std::vector<std::uint32_t> uids) {
        return loop.run(imap_fetch_raw(ctx, account(s), secret, "INBOX", uids));
    }
    // Callers script their own steps before this call, so LOGIN is added with first although it
    // comes after them in the test. A failed login is recorded and gives null instead of ending
    // the test, which is why a caller should assert on the session before using it.
    std::unique_ptr<ImapSession> signed_in(Server& s) {
        s.first("LOGIN", {"$TAG OK logged in"});
        auto r = loop.run(imap_connect(ctx, account(s), secret));
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? std::move(*r) : nullptr;
    }
};

// The opening exchange of the fetches that make their own connection. Tests on a session from
// signed_in do not use it, as no SELECT is sent there.
void sign_in_and_select(Server& s) {
    s.on("LOGIN", {"$TAG OK in"}).on("SELECT \"INBOX\"", {"* 3 EXISTS", "$TAG OK [READ-WRITE] selected"});
}

// A refusal has to stay apart from a successful reply without messages, because a caller could
// take an empty list to mean that the mails are gone. Both statuses, NO and BAD, are tried on
// bodies, raw and single message fetches.
TEST(MessageFetches, RefusedFetchIsAnErrorNeverAnEmptyAnswer) {
    for (const char* status : {"NO [SERVERBUG] busy", "BAD unknown item"}) {
        SCOPED_TRACE(status);
        for (int op = 0; op < 3; ++op) {
            // Each round gets its own server, since every fetch here signs in again and the script
            // holds one login.
            Harness h;
            Server s(h.loop.executor(), Server::Mode::Tls);
            sign_in_and_select(s);
            s.on("UID FETCH", {std::string("$TAG ") + status});
            // Only gives err a starting value. One of the three lines below replaces it in each
            // round.
            AppError err = AppError::message("none");
            if (op == 0) err = h.bodies(s, {4, 5}).error();
            if (op == 1) err = h.raw(s, {4}).error();
            if (op == 2) err = h.message(s, 4).error();
            EXPECT_EQ(err.kind(), AppError::Kind::Session);
            EXPECT_EQ(err.reason(), SessionReason::CommandRefused);
            // The server's own words must reach the error text. Dropping four characters leaves
            // "unknown item" from the BAD line and "SERVERBUG] busy" from the NO line, so the
            // check does not depend on how the status itself is shown.
            EXPECT_NE(err.text().find(std::string(status).substr(4)), std::string::npos) << err.text();
        }
    }
}

// The UIDs go out as given, here 7,3,7 with the repeat, and are not sorted or reduced as
// imap_uid_set would do. The result follows the server's reply, so a caller has to match entries
// by uid and not by position. Incomplete items are left out without failing the rest.
TEST(MessageFetches, PeekingCommandsInTheGivenOrder) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in_and_select(s);
    auto first = fetch_lines(2, "UID 3 FLAGS (\\Answered $forwarded $MDNSENT)", mail("three"));
    auto second = fetch_lines(1, "UID 7 FLAGS (\\Seen \\Flagged)", mail("seven"));
    std::vector<std::string> reply = first;
    reply.insert(reply.end(), second.begin(), second.end());
    reply.push_back("* 5 FETCH (UID 0 FLAGS () BODY[] {5}\r\nxxxxx)");  // UID 0: left out
    reply.push_back("* 6 FETCH (UID 9 FLAGS ())");                       // no body: left out
    reply.push_back("$TAG OK done");
    s.on("UID FETCH 7,3,7 (UID FLAGS BODY.PEEK[])", reply);
    // The refusal comes after the messages were read, so it must not turn the fetch into an error.
    s.on("LOGOUT", {"$TAG BAD not now"});
    auto got = h.bodies(s, {7, 3, 7});
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].uid, 3u);  // reply order, not the given order
    EXPECT_EQ((*got)[0].subject, "three");
    EXPECT_TRUE((*got)[0].meta.answered);
    EXPECT_TRUE((*got)[0].meta.forwarded);
    EXPECT_TRUE((*got)[0].mdn_sent);
    EXPECT_FALSE((*got)[0].seen);
    EXPECT_EQ((*got)[1].uid, 7u);
    EXPECT_TRUE((*got)[1].seen);
    EXPECT_TRUE((*got)[1].flagged);
    EXPECT_EQ((*got)[1].body_text, "Body text.\r\n");
    EXPECT_TRUE(s.unexpected().empty());
}

// An empty UID list has no valid form in a FETCH command, so the answer is an empty list without a
// connection.
TEST(MessageFetches, EmptyListsConnectToNothing) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    EXPECT_TRUE(h.bodies(s, {})->empty());
    EXPECT_TRUE(h.raw(s, {})->empty());
    // Lets work still queued on the loop run, so that a connection started in the background would
    // show in the checks below.
    h.loop.turn();
    EXPECT_FALSE(s.connected());
    EXPECT_TRUE(s.received().empty());
}

// Servers may send FETCH responses nobody asked for between the wanted ones. The item is chosen by
// UID: the \Seen of message 8 must not end up on message 9, and a response without a UID is passed
// over.
TEST(MessageFetches, TheRequestedMessageAmongOtherResponses) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in_and_select(s);
    std::vector<std::string> reply = {"* 1 FETCH (UID 8 FLAGS (\\Seen))",  // another client's flag change
                                      "* 2 FETCH (FLAGS (\\Deleted))"};    // and one without a UID
    auto wanted = fetch_lines(3, "UID 9 FLAGS (\\Flagged)", mail("nine"));
    reply.insert(reply.end(), wanted.begin(), wanted.end());
    reply.push_back("$TAG OK done");
    s.on("UID FETCH 9 (UID FLAGS BODY.PEEK[])", reply);
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
    auto d = h.message(s, 9);
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(d->uid, 9u);
    EXPECT_EQ(d->subject, "nine");
    EXPECT_TRUE(d->flagged);
    EXPECT_FALSE(d->seen);
    EXPECT_EQ(s.received_text().find("RFC822"), std::string::npos);  // never the marking item
}

// Two failures are kept apart. Without a response for UID 9 the message is NotFound, even when
// message 8 was reported. With a response for UID 9 that lacks BODY[] the message exists but
// cannot be read, which is a Parse error.
TEST(MessageFetches, MissingAndBodilessMessages) {
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        AppError::Kind kind;
        std::string text;
    } cases[] = {
        {"OK without the message", {"$TAG OK nothing"}, AppError::Kind::NotFound, "not found: message uid=9"},
        {"only another message", {"* 1 FETCH (UID 8 FLAGS ())", "$TAG OK"}, AppError::Kind::NotFound,
         "not found: message uid=9"},
        {"the message without its body", {"* 1 FETCH (UID 9 FLAGS ())", "$TAG OK"}, AppError::Kind::Parse,
         "parse: message without body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        sign_in_and_select(s);
        s.on("UID FETCH 9", c.reply);
        auto d = h.message(s, 9);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error().kind(), c.kind);
        EXPECT_EQ(d.error().text(), c.text);
    }
}

// The content has no header, a line break inside and a byte that is not valid UTF-8, and must come
// back unchanged. UID 5 has no body and adds no entry, so two requested UIDs give one string and
// positions in the result do not follow the request.
TEST(MessageFetches, RawBytesUntouched) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in_and_select(s);
    const std::string odd = "not\r\neven a \xff mail";
    auto reply = fetch_lines(1, "UID 4", odd);
    reply.push_back("* 2 FETCH (UID 5)");
    reply.push_back("$TAG OK");
    s.on("UID FETCH 4,5 (UID BODY.PEEK[])", reply);
    auto r = h.raw(s, {4, 5});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, std::vector<std::string>{odd});
}

// One response that cannot be parsed fails the whole fetch, although 40 good messages surround it.
// The caller gets no partial list that could pass for a complete one.
TEST(MessageFetches, AnUnreadableItemInALongReply) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in_and_select(s);
    std::vector<std::string> reply;
    for (std::uint32_t i = 1; i <= 40; ++i) {
        auto one = fetch_lines(i, "UID " + std::to_string(i) + " FLAGS ()", mail("m" + std::to_string(i)));
        reply.insert(reply.end(), one.begin(), one.end());
    }
    // Each message is one element, so index 20 lies between UID 20 and UID 21. The 300 nested
    // parentheses are never closed properly, as only two follow them.
    reply.insert(reply.begin() + 20, "* 99 FETCH (UID 99 FLAGS (" + std::string(300, '(') + "))");
    reply.push_back("$TAG OK");
    s.on("UID FETCH", reply);
    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 1; i <= 40; ++i) uids.push_back(i);
    auto r = h.bodies(s, uids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason(), SessionReason::UnreadableReply);
    EXPECT_EQ(r.error().text(), "unreadable IMAP server response");
}

// Records the thread on which the analysis reached the backend.
struct ThreadRecorder final : mail::SecurityBackend {
    // Mutable because the backend's methods are const. There is no lock: the pool has one thread,
    // the two fetches run one after the other, and the test reads the list after both are done.
    mutable std::vector<std::thread::id> threads;
    mail::SmimeVerification smime_verify_signed(mail::ByteView, const std::optional<std::string>&,
                                                std::int64_t) const override {
        threads.push_back(std::this_thread::get_id());
        return {};
    }
    std::optional<std::vector<std::string>> cms_enveloped_recipients(mail::ByteView) const override {
        threads.push_back(std::this_thread::get_id());
        // One recipient is enough of an answer for the test to expect an encryption entry on the
        // message.
        return std::vector<std::string>{"r"};
    }
    mail::UnsignedContent cms_unsigned_content(mail::ByteView) const override { return mail::NotApplicable{}; }
    Result<mail::GpgReport> gpg_verify_detached(std::span<const std::uint8_t>, std::span<const std::uint8_t>) const override {
        return AppError::message("none");
    }
    Result<mail::GpgDecrypted> gpg_decrypt(const mail::GpgHome&, std::span<const std::uint8_t>) const override {
        return AppError::message("none");
    }
    std::optional<SignatureCheck> map_openpgp_result(const mail::GpgReport&, const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

// Analysing a message can be slow, so it must not hold up the thread that serves the connections.
// The mail is S/MIME without smime-type, which makes the analysis call the recorder, and both the
// single and the list fetch are checked.
TEST(MessageFetches, DetailsAreBuiltOffTheRuntimeThreads) {
    Harness h;
    auto recorder = std::make_shared<ThreadRecorder>();
    // Must replace the inert backend before the first fetch, because env is handed over with each
    // call.
    h.env.security = recorder;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in_and_select(s);
    const std::string smime = "From: a@x\r\nContent-Type: application/pkcs7-mime; name=smime.p7m\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n";
    auto reply = fetch_lines(1, "UID 4 FLAGS ()", smime);
    reply.push_back("$TAG OK");
    s.on("UID FETCH 4 ", reply);
    Server s2(h.loop.executor(), Server::Mode::Tls);  // one connection per scripted server
    sign_in_and_select(s2);
    s2.on("UID FETCH 4 ", reply);
    auto one = h.message(s, 4);
    ASSERT_TRUE(one.ok()) << one.error().text();
    auto many = h.bodies(s2, {4});
    ASSERT_TRUE(many.ok()) << many.error().text();
    ASSERT_EQ(many->size(), 1u);
    // The first half guards the second: security may be empty and must not be dereferenced then.
    ASSERT_TRUE(many->front().security && many->front().security->encryption);
    // The count comes before the loop, which would pass on an empty list. Two entries mean one
    // backend call for each fetch.
    ASSERT_EQ(recorder->threads.size(), 2u);
    for (const auto& id : recorder->threads) EXPECT_NE(id, std::this_thread::get_id());  // the loop's thread
}

// The summary fetches on a session the caller holds.

std::string header_item(std::uint32_t seq, std::uint32_t uid, const std::string& block,
                        const std::string& subject = "Hi") {
    // The subject goes between quotes as it is, so it may not hold a quote or a backslash. The
    // header block is sent as a literal and may contain line breaks.
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () ENVELOPE (NIL \"" + subject +
           "\" ((NIL NIL \"bob\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL) BODY[HEADER.FIELDS (CONTENT-TYPE)] " +
           literal(block) + "\r\n" + block + ")";
}

// Both parts are text/plain. What sets the second apart is its disposition, "reaction", so the
// kind can be told from the structure without fetching a body.
const std::string kReactionStructure =
    "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
    "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 NIL (\"reaction\" NIL) NIL NIL) \"mixed\" NIL NIL NIL NIL)";
// Here the text/calendar part with method REPLY makes the difference, and the expected kind is
// "calendar-reply".
const std::string kCalendarStructure =
    "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
    "(\"text\" \"calendar\" (\"method\" \"REPLY\") NIL NIL \"7bit\" 40 2 NIL NIL NIL NIL) \"alternative\" NIL NIL NIL NIL)";

// Follows one catch-up from mark 10. The search gives 12, 9 and 11; 9 lies below the mark and is
// dropped, and the rest is fetched as 11,12. Only 12 is a multipart, so only 12 is asked for its
// structure. The new mark is 13, one past the highest UID found.
TEST(NewSummaries, SearchOrderMarksAndTheStructureCheck) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    const std::string multipart = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
    s.on("UID SEARCH UID 10:*", {"* SEARCH 12 9 11", "$TAG OK"});
    s.on("UID FETCH 11,12 " + std::string(kHeadersOnlyItems),
         {header_item(2, 12, multipart), header_item(1, 11, "Content-Type: text/plain\r\n\r\n"), "$TAG OK"});
    s.on("UID FETCH 12 (UID BODYSTRUCTURE)", {"* 2 FETCH (UID 12 BODYSTRUCTURE " + kReactionStructure + ")", "$TAG OK"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    auto r = h.loop.run(fetch_new_summaries(*session, "INBOX", 10));
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->summaries.size(), 2u);
    EXPECT_EQ(r->summaries[0].uid, 11u);  // sorted although the server answered 12 first
    EXPECT_EQ(r->summaries[1].uid, 12u);
    EXPECT_EQ(r->summaries[1].kind, "reaction");
    EXPECT_FALSE(r->summaries[0].kind);
    EXPECT_EQ(r->next_uid, 13u);
    EXPECT_TRUE(s.unexpected().empty());
    EXPECT_TRUE(session->usable());
}

// In a range such as 50:* the star stands for the highest UID, and the ends may come in either
// order. With 49 as the highest, the server rightly answers 49, which must be filtered out or the
// same mail would return at every check. With nothing new the mark stays as it was, 50 or 0.
TEST(NewSummaries, NothingNewKeepsTheMark) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("UID SEARCH UID 50:*", {"* SEARCH 49", "$TAG OK"});  // a server gives its highest UID below the range
    s.on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK"});      // a mark of 0: the whole folder
    auto session = h.signed_in(s);
    auto r = h.loop.run(fetch_new_summaries(*session, "INBOX", 50));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->summaries.empty());
    EXPECT_EQ(r->next_uid, 50u);
    auto empty = h.loop.run(fetch_new_summaries(*session, "INBOX", 0));
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_EQ(empty->next_uid, 0u);
    // Neither a FETCH nor a SELECT was sent, although the calls name a folder.
    EXPECT_EQ(s.received().size(), 3u);  // LOGIN and the searches only
}

// One broken structure must not cost the other messages their kind, nor fail the catch-up. The
// joint reply is unreadable because of message 2, so each message is asked again alone, including
// message 1 whose part was fine. Message 2 keeps its summary and has no kind.
TEST(NewSummaries, AnUnreadableStructureReplyIsCheckedMessageByMessage) {
    Harness h;
    auto& logs = test::LogCapture::get();
    // Taken before the fetch, so the search in the log below sees nothing from earlier tests.
    const std::size_t mark = logs.mark();
    Server s(h.loop.executor(), Server::Mode::Tls);
    const std::string multipart = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
    s.on("UID SEARCH", {"* SEARCH 1 2 3", "$TAG OK"});
    s.on("UID FETCH 1,2,3 ", {header_item(1, 1, multipart), header_item(2, 2, multipart), header_item(3, 3, multipart),
                              "$TAG OK"});
    s.on("UID FETCH 1,2,3 (UID BODYSTRUCTURE)",
         {"* 1 FETCH (UID 1 BODYSTRUCTURE " + kReactionStructure + ")", "* 2 FETCH (UID 2 BODYSTRUCTURE (((((\"x\"))",
          "$TAG OK"});
    // The space and parenthesis after the UID keep this step from matching the joint command,
    // which continues with a comma.
    s.on("UID FETCH 1 (UID BODYSTRUCTURE)", {"* 1 FETCH (UID 1 BODYSTRUCTURE " + kReactionStructure + ")", "$TAG OK"});
    s.on("UID FETCH 2 (UID BODYSTRUCTURE)", {"* 2 FETCH (UID 2 BODYSTRUCTURE (((((\"x\"))", "$TAG OK"});
    s.on("UID FETCH 3 (UID BODYSTRUCTURE)", {"* 3 FETCH (UID 3 BODYSTRUCTURE " + kCalendarStructure + ")", "$TAG OK"});
    auto session = h.signed_in(s);
    auto r = h.loop.run(fetch_new_summaries(*session, "INBOX", 1));
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->summaries.size(), 3u);
    EXPECT_EQ(r->summaries[0].kind, "reaction");
    EXPECT_FALSE(r->summaries[1].kind);
    EXPECT_EQ(r->summaries[2].kind, "calendar-reply");
    // No step left over proves that all three single requests were made.
    EXPECT_EQ(s.steps_left(), 0u);
    EXPECT_NE(logs.since(mark).find("structure des nouveaux messages illisible, message par message"),
              std::string::npos);
}

// The 1201 UIDs are split into 1 to 500, 501 to 1000 and 1001 to 1201, which keeps a command line
// from growing with the size of the folder.
TEST(NewSummaries, LongCatchUpsGoInChunks) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    std::string search = "* SEARCH";
    for (int uid = 1; uid <= 1201; ++uid) search += " " + std::to_string(uid);
    s.on("UID SEARCH", {search, "$TAG OK"});
    for (int chunk = 0; chunk < 3; ++chunk) {
        // Gives 1, 501 and 1001. The comma that follows in the pattern ties the step to a list
        // that begins with exactly this UID.
        const int first = chunk * 500 + 1;
        s.on("UID FETCH " + std::to_string(first) + ",",
             {header_item(1, static_cast<std::uint32_t>(first), "Content-Type: text/plain\r\n\r\n"), "$TAG OK"});
    }
    auto session = h.signed_in(s);
    auto r = h.loop.run(fetch_new_summaries(*session, "INBOX", 1));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->summaries.size(), 3u);
    // The mark comes from the search and not from the summaries: the highest one answered is 1001,
    // yet the mark moves past 1201. UIDs the server did not answer for are therefore not asked for
    // again.
    EXPECT_EQ(r->next_uid, 1202u);
    EXPECT_EQ(s.steps_left(), 0u);
    for (const auto& line : s.received()) {
        if (line.find("UID FETCH") != std::string::npos) {
            // 500 UIDs are joined by 499 commas.
            EXPECT_LE(std::count(line.begin(), line.end(), ','), 499);
        }
    }
}

// Every message is a multipart, so all 600 need the structure check, and that list has to be split
// as the header list is: 500 and then 100.
TEST(NewSummaries, TheStructureCheckGoesInChunksToo) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    const std::string multipart = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
    std::string search = "* SEARCH", first, second;
    std::vector<std::string> first_headers, second_headers;
    // Builds the exact UID lists of both chunks. UIDs 1 and 501 open a list and so get no comma
    // before them.
    for (std::uint32_t uid = 1; uid <= 600; ++uid) {
        search += " " + std::to_string(uid);
        (uid <= 500 ? first : second) += (uid == 1 || uid == 501 ? "" : ",") + std::to_string(uid);
        (uid <= 500 ? first_headers : second_headers).push_back(header_item(uid, uid, multipart));
    }
    first_headers.push_back("$TAG OK");
    second_headers.push_back("$TAG OK");
    s.on("UID SEARCH", {search, "$TAG OK"});
    s.on("UID FETCH " + first + " " + std::string(kHeadersOnlyItems), first_headers);
    s.on("UID FETCH " + second + " " + std::string(kHeadersOnlyItems), second_headers);
    // One message of the 500 is answered. The others simply have no kind, which is not an error.
    s.on("UID FETCH " + first + " (UID BODYSTRUCTURE)",
         {"* 3 FETCH (UID 3 BODYSTRUCTURE " + kReactionStructure + ")", "$TAG OK"});
    s.on("UID FETCH " + second + " (UID BODYSTRUCTURE)",
         {"* 600 FETCH (UID 600 BODYSTRUCTURE " + kCalendarStructure + ")", "$TAG OK"});
    auto session = h.signed_in(s);
    auto r = h.loop.run(fetch_new_summaries(*session, "INBOX", 1));
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->summaries.size(), 600u);
    // Summaries are sorted by UID from 1 without gaps here, so index 2 is UID 3 and index 599 is
    // UID 600.
    EXPECT_EQ(r->summaries[2].kind, "reaction");
    EXPECT_EQ(r->summaries[599].kind, "calendar-reply");
    EXPECT_FALSE(r->summaries[0].kind);
    EXPECT_EQ(s.steps_left(), 0u);
    // The message after << is built only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(s.unexpected().empty()) << s.unexpected().front().substr(0, 80);
}

TEST(SummaryFetches, EmptyListsAndRefusals) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // Both steps are for UID 5 and differ in the item list, which tells the summary fetch from the
    // header fetch.
    s.on("UID FETCH 5 " + std::string(kWithPreviewItems), {"$TAG NO gone"});
    s.on("UID FETCH 5 " + std::string(kHeadersOnlyItems), {header_item(1, 5, "X: y\r\n\r\n"), "$TAG OK"});
    auto session = h.signed_in(s);
    EXPECT_TRUE(h.loop.run(imap_fetch_summaries(*session, "INBOX", {}, true))->empty());
    EXPECT_TRUE(h.loop.run(imap_fetch_headers(*session, "INBOX", {}))->empty());
    auto refused = h.loop.run(imap_fetch_summaries(*session, "INBOX", {5}, true));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().reason(), SessionReason::CommandRefused);
    // Uses the same session after the refusal: a NO ends one command, not the connection.
    auto headers = h.loop.run(imap_fetch_headers(*session, "INBOX", {5}));
    ASSERT_TRUE(headers.ok()) << headers.error().text();
    EXPECT_EQ(headers->at(0).uid, 5u);
    EXPECT_EQ(s.received().size(), 3u);  // the empty lists sent nothing
    // The set is passed as text, so it is checked before it goes into a command. This one would
    // add a fetch item of its own, and the unchanged count shows that nothing was sent.
    auto bad_set = h.loop.run(imap_fetch_extra_kinds(*session, "1 (BODY[])"));
    EXPECT_FALSE(bad_set.ok());
    EXPECT_EQ(s.received().size(), 3u);
}

}  // namespace
}  // namespace velta::imap
