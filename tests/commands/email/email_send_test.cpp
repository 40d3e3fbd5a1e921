// Sending from the composer against the scripted SMTP server: a POP3
// account's local copy and its one event, the address book and the
// receipt request, forwards from the local store and from a server, the
// size bound of a forwarded message, and a protected send that cannot be
// protected and so sends nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/gpg_homes.h"

#include "commands/email_send_commands.h"
#include "core/thread_marks.h"
#include "platform/shell/fs_scope.h"
#include "mail_harness.h"
#include "storage/db/contacts.h"
#include "storage/db/pop3_local.h"
#include "storage/db/receipts.h"
#include "storage/db/search_query.h"
#include "support/fake_smtp_server.h"
#include "support/memory_smtp_wire.h"

namespace velta::commands {
namespace {

using namespace testing;

// Extends the mail harness with an SMTP server held in memory. The base is built first, so loop,
// clock and env exist when the constructor body fills env.smtp. That environment keeps a pointer
// to the harness's own clock, so the harness has to outlive every send.
struct SendHarness : MailHarness {
    std::shared_ptr<test::FakeSmtpServer> smtp = std::make_shared<test::FakeSmtpServer>(test::FakeSmtpScript{});
    SendHarness() {
        env.smtp = mail::SmtpEnvironment{loop.executor(), &clock, std::make_shared<test::MemorySmtpConnector>(smtp)};
    }
    // Saves the account a second time under the same id, now with its SMTP settings. POP3 tests
    // pass port 1 for the incoming side, as they need no server there.
    Account sender(std::uint16_t imap_port, IncomingProtocol protocol) {
        Account a = account(imap_port, protocol);
        a.smtp_host = "smtp.test.local";
        a.smtp_port = 587;
        a.smtp_security = Security::Starttls;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        return a;
    }
    // The recipients come in three forms: a display name with capitals in the address, a bare
    // address, and a quoted name. The contact and receipt checks depend on there being three
    // distinct people.
    NewEmail mail() const {
        NewEmail e;
        e.to = {"Bob Example <Bob@Example.test>"};
        e.cc = {"carol@example.test"};
        e.bcc = {"\"Dan\" <dan@example.test>"};
        e.subject = "Hello";
        e.body_text = "Hi there";
        return e;
    }
    void put_local(const std::string& folder, std::uint32_t uid, const std::string& raw) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(raw.data());
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on,
        // though it is marked as failed.
        ASSERT_TRUE(storage::db_put_local_message(*db, "acc", folder, uid, std::span(b, raw.size())).ok());
    }
};

// A two-part message: a text body and an attachment named report.pdf, the name the tests look for
// in what was sent. Its byte count also goes into an IMAP literal below, so the line ends must
// stay exact CRLF.
const std::string kForwarded =
    "From: Eve <eve@example.test>\r\nTo: me@test.local\r\nSubject: Report\r\nMessage-ID: <fwd@test>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
    "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";

// Sends the same mail with and without a receipt request. Everything but the receipt table must
// come out equal: one submission, one event, and one copy in Envoyés that is marked read, can be
// searched and has its raw text stored.
TEST(SendEmail, Pop3AccountKeepsALocalCopy) {
    for (bool receipt : {false, true}) {
        SCOPED_TRACE(receipt);
        SendHarness h;
        h.sender(1, IncomingProtocol::Pop3);
        SendRequest req{"acc", h.mail(), std::nullopt, std::nullopt};
        req.email.request_read_receipt = receipt;
        auto r = h.run(send_email_body(h.env, req));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, SentCopyOutcome::Local);
        EXPECT_EQ(h.inbox_events, std::vector<std::string>{"acc"});
        ASSERT_EQ(h.smtp->messages().size(), 1u);
        EXPECT_EQ(h.smtp->count("RCPT TO:<dan@example.test>"), 1) << "one submission carries the Bcc";
        // The Bcc address belongs to the envelope, where the RCPT check above finds it. In the
        // message text it would show Dan to Bob and Carol.
        EXPECT_EQ(h.smtp->messages()[0].find("dan@example.test"), std::string::npos) << "no Bcc header";
        auto sent = storage::db_list_cached_emails(*h.db, "acc", "Envoyés", 10, 0);
        ASSERT_TRUE(sent.ok());
        ASSERT_EQ(sent->size(), 1u);
        EXPECT_TRUE(sent->front().seen);
        EXPECT_EQ(sent->front().subject, std::optional<std::string>("Hello"));
        auto raw = storage::db_get_local_message(*h.db, "acc", "Envoyés", sent->front().uid);
        // Two levels: the read can fail, or it can succeed and find no message. Both must be ruled
        // out.
        ASSERT_TRUE(raw.ok() && *raw);
        // Found by a word of its body, like any other cached mail.
        auto hits = storage::db_search_emails(*h.db, SearchRequest{"there", "acc", std::nullopt, 10});
        ASSERT_TRUE(hits.ok()) << hits.error().text();
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ(hits->front().summary.folder, "Envoyés");
        EXPECT_EQ(hits->front().summary.uid, sent->front().uid);
        auto contacts = storage::db_list_contacts(*h.db);
        ASSERT_TRUE(contacts.ok());
        // One each from To, Cc and Bcc, so the hidden recipient enters the address book too.
        EXPECT_EQ(contacts->size(), 3u);
        auto receipts = storage::db_list_read_receipts(*h.db, "acc");
        ASSERT_TRUE(receipts.ok());
        ASSERT_EQ(receipts->size(), receipt ? 1u : 0u);
        if (receipt) {
            EXPECT_EQ(receipts->front().recipients,
                      (std::vector<std::string>{"bob@example.test", "carol@example.test", "dan@example.test"}));
        }
    }
}

TEST(SendEmail, ProtectedSendSendsNothing) {
    // No keyring and no certificate: the recipients cannot be reached encrypted.
    corvane_test::NoGpgOnPath no_gpg;
    // Both schemes must fail the same way: before any SMTP connection, and with no event and no
    // local copy that would make the mail look sent.
    for (Scheme scheme : {Scheme::Smime, Scheme::Openpgp}) {
        SendHarness h;
        h.sender(1, IncomingProtocol::Pop3);
        auto r = h.run(send_email_body(h.env, {"acc", h.mail(), std::nullopt, scheme}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid) << r.error().text();
        // A prefix test, as the text goes on to name who lacks a key and the test does not fix
        // which recipient that is.
        EXPECT_EQ(r.error().text().rfind("invalid: no encryption key for ", 0), 0u) << r.error().text();
        EXPECT_EQ(h.smtp->connections(), 0);
        EXPECT_TRUE(h.inbox_events.empty());
        auto sent = storage::db_list_cached_emails(*h.db, "acc", "Envoyés", 10, 0);
        ASSERT_TRUE(sent.ok());
        EXPECT_TRUE(sent->empty());
    }
}

// A large attachment is read whole: on the blocking pool, never on the
// thread that runs the command (marked here as the runtime's are).
TEST(SendEmail, AttachmentsAreReadOffTheRuntimeThread) {
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("send-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string picked = (dir / "picked.pdf").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the send reads it. It holds 9 bytes of header plus 1,048,576 of filler.
    std::ofstream(picked) << "%PDF-1.4 " << std::string(1 << 20, 'x');
    SendHarness h;
    h.sender(1, IncomingProtocol::Pop3);
    platform::FsScope scope;
    scope.allow_file(picked);
    // The lambda refers to scope by reference, so scope must stay alive until the send is over.
    h.env.attachment_allowed = [&](std::string_view p) { return scope.allows(p); };
    NewEmail e = h.mail();
    e.attachments = {{"report.pdf", "application/pdf", picked}};
    mark_this_thread(ThreadMark::runtime_worker);
    auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, std::nullopt}));
    // Cleared before the first ASSERT: a failure there leaves the function, and the mark would
    // otherwise stay on the thread for the tests that follow.
    mark_this_thread(ThreadMark::none);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(h.smtp->messages().size(), 1u);
    EXPECT_NE(h.smtp->messages()[0].find("report.pdf"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A picked path that names a pipe, a device or a folder is refused before
// anything is read from it: a pipe or a device may never end.
TEST(SendEmail, AttachesOnlyRegularFiles) {
    const auto dir = std::filesystem::temp_directory_path() / ("send-kind-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "pipe.pdf").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a read would wait for one forever
    const std::pair<const char*, std::string> cases[] = {
        {"a device", "/dev/null"},
        {"a folder", dir.string()},
        {"a pipe", fifo},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        SendHarness h;
        h.sender(1, IncomingProtocol::Pop3);
        platform::FsScope scope;
        // The path is allowed on purpose, so the refusal has to come from the kind of file and not
        // from the dialog check.
        scope.allow_file(path);
        h.env.attachment_allowed = [&](std::string_view p) { return scope.allows(p); };
        NewEmail e = h.mail();
        e.attachments = {{"report.pdf", "application/pdf", path}};
        auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, std::nullopt}));
        ASSERT_FALSE(r.ok());
        // The full text is compared, which separates this refusal from the "file not chosen" one.
        EXPECT_EQ(r.error().text(), "invalid: reading attachment " + path + ": not a regular file");
        EXPECT_TRUE(h.smtp->messages().empty());
    }
    std::filesystem::remove_all(dir);
}

// An attachment goes out only if the environment's check accepts its path. A refused one ends the
// send before any SMTP connection is made, so the mail does not leave without its file.
TEST(SendEmail, AttachesOnlyFilesPickedInTheDialog) {
    const auto dir = std::filesystem::temp_directory_path() / ("send-pick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string picked = (dir / "picked.pdf").string();
    const std::string other = (dir / "other.pdf").string();
    for (const auto& path : {picked, other}) std::ofstream(path) << "%PDF-1.4 " << path;
    struct Case {
        const char* name;
        // False leaves env.attachment_allowed as the harness set it up; the expected result is a
        // refusal, even for the picked file.
        bool with_check;
        std::string path;
        bool sent;
    } cases[] = {
        {"picked file", true, picked, true},
        {"file the dialog never gave", true, other, false},
        {"a path through \"..\" is read as the picked file it names", true, (dir / "x" / ".." / "picked.pdf").string(), true},
        {"no dialog check at all", false, picked, false},
    };
    // The row with ".." goes through a folder "x" that this test does not create. The path
    // therefore has to be resolved by its text to picked.pdf before it is opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendHarness h;
        h.sender(1, IncomingProtocol::Pop3);
        platform::FsScope scope;  // what the dialog plugin fills
        // other.pdf exists and is readable but is not registered here, so its refusal depends on
        // the scope alone.
        scope.allow_file(picked);
        if (c.with_check) h.env.attachment_allowed = [&](std::string_view p) { return scope.allows(p); };
        NewEmail e = h.mail();
        e.attachments = {{"report.pdf", "application/pdf", c.path}};
        auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, std::nullopt}));
        if (!c.sent) {
            ASSERT_FALSE(r.ok());
            // The error quotes the path as the request gave it.
            EXPECT_EQ(r.error().text(), "invalid: reading attachment " + c.path + ": file not chosen in the file dialog");
            EXPECT_EQ(h.smtp->connections(), 0);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(h.smtp->messages().size(), 1u);
        EXPECT_NE(h.smtp->messages()[0].find("report.pdf"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// The message to forward comes from the account's own stored copies. The rows cover both ways of
// carrying it, a missing original, and the two sides of the size limit: kMaxForwardedBytes passes,
// one byte more is refused.
TEST(SendEmail, ForwardsFromTheLocalStore) {
    struct Case {
        const char* name;
        std::size_t size;  // 0: the small fixture
        bool as_attachment;
        std::string error;
        std::string carried;  // found in the sent message
    } cases[] = {
        {"inline carries the attachments", 0, false, "", "report.pdf"},
        {"as attachment carries the message", 0, true, "", "message/rfc822"},
        {"missing", 1, false, "not found: original message not found", ""},
        {"exactly the bound", kMaxForwardedBytes, true, "", "message/rfc822"},
        {"one byte over the bound", kMaxForwardedBytes + 1, false, "invalid: original message too large to forward",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendHarness h;
        h.sender(1, IncomingProtocol::Pop3);
        // Size 1 falls through both branches, so nothing is stored and the forward finds no
        // original.
        if (c.size == 0) {
            h.put_local("INBOX", 3, kForwarded);
        } else if (c.size > 1) {
            std::string big = "Subject: big\r\n\r\n";
            // resize sets the total length with the 16 header bytes included, so the whole
            // message, not its body, is exactly c.size long.
            big.resize(c.size, 'x');
            h.put_local("INBOX", 3, big);
        }
        NewEmail e = h.mail();
        e.subject = "Fwd: Report";
        auto r = h.run(send_email_body(h.env, {"acc", e, ForwardSource{"acc", "INBOX", 3, c.as_attachment}, std::nullopt}));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
            // A bad original is found out before the SMTP connection, so no mail goes out without
            // what it was meant to forward.
            EXPECT_EQ(h.smtp->connections(), 0);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(h.smtp->messages().size(), 1u);
        EXPECT_NE(h.smtp->messages()[0].find(c.carried), std::string::npos);
    }
}

// Sender and source are different accounts: "acc" submits the mail, while "src" is where the
// original is fetched over IMAP. The script expects BODY.PEEK[], which reads a message without
// setting \Seen, and no STORE may appear.
TEST(SendEmail, ForwardFromAServerLeavesItsSeenFlag) {
    SendHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    h.sender(1, IncomingProtocol::Pop3);
    // The forwarded message lives on another, IMAP account.
    Account source;
    source.id = "src";
    source.email = "src@test.local";
    source.imap_host = "localhost";
    source.imap_port = s.port();
    // Implicit TLS, to match the server started in Tls mode above.
    source.imap_security = Security::Ssl;
    source.created_at = 2;
    ASSERT_TRUE(storage::db_upsert_account(*h.db, source).ok());
    // The number in braces tells the client how many bytes of message follow, so it is taken from
    // the fixture itself. The closing parenthesis after those bytes ends the FETCH answer.
    const std::string literal = "* 1 FETCH (UID 12 BODY[] {" + std::to_string(kForwarded.size()) + "}\r\n" + kForwarded + ")";
    s.on("LOGIN", {"$TAG OK"}).on("SELECT \"Work\"", {"* 1 EXISTS", "$TAG OK [READ-WRITE] done"});
    // Scripted raw, because the answer holds a literal with line breaks of its own and is not a
    // list of single lines.
    s.on_raw("UID FETCH 12 (UID BODY.PEEK[])", literal + "\r\n$TAG OK fetched\r\n");
    s.on("LOGOUT", {"$TAG OK bye"});
    auto r = h.run(send_email_body(h.env, {"acc", h.mail(), ForwardSource{"src", "Work", 12, false}, std::nullopt}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    for (const auto& line : commands_sent(s)) EXPECT_EQ(line.find("STORE"), std::string::npos);
    ASSERT_EQ(h.smtp->messages().size(), 1u);
    EXPECT_NE(h.smtp->messages()[0].find("report.pdf"), std::string::npos);

    // A UID the server no longer holds.
    Server gone(h.loop.executor(), Server::Mode::Tls);
    // Saving again under the same id points the source account at the second server.
    source.imap_port = gone.port();
    ASSERT_TRUE(storage::db_upsert_account(*h.db, source).ok());
    // IMAP answers a fetch of an unknown UID with a plain OK and no FETCH line, so the client must
    // notice the missing data itself.
    gone.on("LOGIN", {"$TAG OK"}).on("SELECT", {"$TAG OK [READ-WRITE] done"}).on("UID FETCH", {"$TAG OK nothing"});
    gone.on("LOGOUT", {"$TAG OK"});
    auto missing = h.run(send_email_body(h.env, {"acc", h.mail(), ForwardSource{"src", "Work", 13, false}, std::nullopt}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "not found: original message not found");
    // Still the one message from the first forward; the failed one added nothing.
    EXPECT_EQ(h.smtp->messages().size(), 1u);
}

}  // namespace
}  // namespace velta::commands
