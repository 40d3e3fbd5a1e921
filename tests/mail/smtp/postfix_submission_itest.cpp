// Sending through a real Postfix into a real Dovecot: the built message as
// each recipient's INBOX holds it (read back with GMime), forwards, delivery
// notices, the DSN probe, and the refusals and error texts Postfix provokes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/ui_language.h"
#include "mail/forward_send/forward_attachments.h"
#include "mail/outgoing/gmime_reader.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/smtp/client_error.h"
#include "mail/smtp/dsn_probe.h"
#include "mail/smtp/dsn_support_cache.h"
#include "mail/smtp/send_message.h"
#include "mail/smtp/tls_wire.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "support/io_loop.h"
#include "support/postfix_fixture.h"
#include "support/name_lookups.h"

namespace velta::mail {
namespace {

using test::DovecotUser;
using test::gmime_header;
using test::gmime_parse;
using test::gmime_part_bytes;
using test::PostfixPeer;

// Gives repeatable bytes that cover the whole byte range. 131 is odd, so 256 bytes in a row hold
// each value once, NUL, CR, LF and those above 0x7f included. With seed 3 the first three are 3,
// 134 and 9 (265 modulo 256).
std::string binary_blob(std::size_t n, int seed) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + seed) % 256);
    return s;
}

// Owns a temporary directory for attachment files. Attachments are handed to the builder as paths,
// so the object has to stay alive until the message is built.
class FileDir {
public:
    FileDir() {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for objects within one program: the third object of process 4321 gets a name ending
        // in "-4321-2".
        path_ = std::filesystem::temp_directory_path() /
                ("corvane-send-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~FileDir() {
        // With an error_code remove_all reports a failure instead of throwing it, which matters in
        // a destructor. The result is ignored, so a directory that cannot be removed does not fail
        // the test.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        auto p = path_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller gets the path. Binary mode keeps line ends as given; a second write
        // under the same name replaces the file.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// The parts of a parsed message in document order, containers left out.
std::vector<GMimeObject*> leaves(GMimeObject* obj) {
    // Walks depth first. A carried message/rfc822 part is not a multipart to GMime, so it comes
    // back as one leaf and its contents are not entered. The pointers are borrowed from the parsed
    // message and are valid only while that lives.
    std::vector<GMimeObject*> out;
    if (GMIME_IS_MULTIPART(obj)) {
        auto* mp = GMIME_MULTIPART(obj);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
            auto sub = leaves(g_mime_multipart_get_part(mp, i));
            out.insert(out.end(), sub.begin(), sub.end());
        }
    } else {
        out.push_back(obj);
    }
    return out;
}

// Type and subtype only; parameters such as charset are left out, so comparisons do not depend on
// them.
std::string mime_type(GMimeObject* part) {
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    return std::string(g_mime_content_type_get_media_type(ct)) + "/" + g_mime_content_type_get_media_subtype(ct);
}

// GMime's own filename getter takes a GMimePart, which a message/rfc822 part is not. For that kind
// the Content-Disposition "filename" is read first, then the Content-Type "name". The result
// belongs to the part and may be null, which EXPECT_STREQ copes with.
const char* file_name(GMimeObject* part) {
    if (GMIME_IS_PART(part)) return g_mime_part_get_filename(GMIME_PART(part));
    const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
    return name ? name : g_mime_object_get_content_type_parameter(part, "name");
}

// Drives the real sending code against the Postfix and Dovecot that peer() gives. The loop, pin
// store and environment are new for each test, while the DSN cache outlives them. Tests create
// their own users, because the message counts assume a mailbox nobody else writes to.
class ThroughPostfix : public ::testing::Test {
protected:
    void SetUp() override {
        // Error texts are compared word for word, so the language has to be fixed first.
        set_ui_language(UiLanguage::English);
        // The cache is reached through a global accessor, and account ids start again at "acc-1"
        // in each test. An answer left by an earlier test could otherwise match a later account.
        dsn_support_cache().clear();
        pins = std::make_shared<tls::MemoryPinStore>();
        // Trust rests on the peer's own CA, so certificates are really verified here and the
        // self-signed case can fail as it should.
        ctx.anchors = *tls::TrustAnchors::from_pem(peer().ca_pem());
        ctx.pins = pins;
        ctx.lookup = test::answering_lookup("127.0.0.1");
        // Made last, since the connector is constructed from the ctx filled in above.
        env = SmtpEnvironment{loop.executor(), &system_clock(), std::make_shared<TlsSmtpConnector>(ctx)};
    }

    static PostfixPeer& peer() { return PostfixPeer::shared(); }

    // Each call takes the next id, so two accounts in one test share neither a DSN cache entry nor
    // a pin. A test that wants the same identity on another port copies the account instead. Port
    // 0 will do for an account that only builds a message.
    Account account_of(const DovecotUser& user, std::uint16_t port, Security security) {
        Account a;
        a.id = "acc-" + std::to_string(++accounts_);
        a.email = user.name;
        a.display_name = "Jane Sender";
        a.smtp_host = PostfixPeer::host();
        a.smtp_port = port;
        a.smtp_security = security;
        return a;
    }

    // Runs the sending to its end on the test's loop and returns its result. Whether notices are
    // wanted is passed separately as dsn; the request in the NewEmail does not reach this call by
    // itself.
    Result<SentMessage> send(const Account& a, const DovecotUser& user, const OutgoingMessage& m,
                             bool dsn = false) {
        return loop.run(smtp_send_message(m.envelope, m.message_id, m.raw, a, LoginSecret::password(user.password),
                                          dsn, env));
    }

    // Bypasses the message builder, so a test can pair any envelope with any bytes, such as 8-bit
    // text or an address the headers do not mention. The password is separate from the user so
    // that a wrong one can be tried.
    Result<SentMessage> send_raw(const Account& a, const std::string& password, SmtpEnvelope envelope,
                                 std::string raw) {
        return loop.run(smtp_send_message(std::move(envelope), "<raw@test.local>", std::move(raw), a,
                                          LoginSecret::password(password), false, env));
    }

    // The one message that reached `user`'s INBOX, parsed; its raw form in `raw`.
    test::MessagePtr only_message(const DovecotUser& user, std::string* raw = nullptr) {
        // Uses EXPECT because gtest's ASSERT macros need a function returning void. With no
        // message the result is empty and `raw` is left untouched, so callers assert on the
        // pointer before using it. With several, the check fails and the first one is parsed.
        auto uids = peer().wait_for_messages(user, 1);
        EXPECT_EQ(uids.size(), 1u) << user.name << "\n" << peer().maillog();
        if (uids.empty()) return {};
        std::string text = peer().fetch_raw(user, uids.front());
        if (raw) *raw = text;
        return gmime_parse(text);
    }

    // Declared first and so destroyed last, after the environment that holds its executor.
    test::IoLoop loop;
    tls::ConnectionContext ctx;
    // The same store that ctx points to, kept here so that a test can read the pins a connection
    // made or plant one beforehand.
    std::shared_ptr<tls::MemoryPinStore> pins;
    SmtpEnvironment env;
    int accounts_ = 0;
};

// Builds one message with Unicode headers, two bodies and two attachments, sends it over STARTTLS
// and over implicit TLS, and compares each recipient's stored copy with the input. New users in
// each round keep the expected count at one message per INBOX.
TEST_F(ThroughPostfix, FullMessageReachesEveryRecipientOverBothTlsModes) {
    struct Mode {
        const char* name;
        std::uint16_t port;
        Security security;
    };
    // 40009 bytes with NULs, bare CRs and bare LFs among them. They come back unchanged only if
    // the transfer encoding protects them from SMTP's line handling.
    const std::string pdf = "%PDF-1.4\n" + binary_blob(40000, 3);
    const std::string csv = "name;amount\nCaf\xc3\xa9;12,50\n";
    for (const Mode& mode : {Mode{"starttls", peer().submission_port(), Security::Starttls},
                             Mode{"implicit", peer().implicit_tls_port(), Security::Ssl}}) {
        SCOPED_TRACE(mode.name);
        auto sender = peer().new_user("sender");
        auto to = peer().new_user("to");
        auto cc = peer().new_user("cc");
        auto bcc = peer().new_user("bcc");
        FileDir dir;
        NewEmail e;
        // The quotes matter: a bare comma would split this into two addresses. The check of the To
        // list below expects one address named "Doe, Bob".
        e.to = {"\"Doe, Bob\" <" + to.name + ">"};
        e.cc = {"Ren\xc3\xa9 C\xc3\xb4t\xc3\xa9 <" + cc.name + ">"};
        e.bcc = {bcc.name};
        // Non-ASCII and long, so the header has to be encoded and folded, yet it must decode to
        // exactly this string.
        e.subject = "R\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 les chiffres du trimestre, assez longs pour un repli";
        e.body_text = "Bonjour,\n\nles chiffres sont l\xc3\xa0.\n\n-- \nJane\n";
        e.body_html = "<p>Bonjour, les chiffres sont <b>l\xc3\xa0</b>.</p>";
        e.attachments = {{"r\xc3\xa9sultats.pdf", "application/pdf", dir.write("a.pdf", pdf)},
                         {"table.csv", "text/csv", dir.write("t.csv", csv)}};
        auto a = account_of(sender, mode.port, mode.security);
        auto built = build_outgoing_message_and_id(a, e, {});
        ASSERT_TRUE(built.ok()) << built.error().text();
        auto sent = send(a, sender, *built);
        ASSERT_TRUE(sent.ok()) << sent.error().text() << "\n" << peer().maillog();
        // The id the sending reports back is the Message-ID, angle brackets included, that the
        // builder chose.
        EXPECT_EQ(sent->envelope_id, built->message_id);

        for (const DovecotUser* rcpt : {&to, &cc, &bcc}) {
            SCOPED_TRACE(rcpt->name);
            std::string raw;
            auto msg = only_message(*rcpt, &raw);
            ASSERT_TRUE(msg);
            auto* obj = GMIME_OBJECT(msg.get());
            EXPECT_EQ(gmime_header(obj, "Subject"), e.subject);
            EXPECT_EQ(gmime_header(obj, "Message-ID"), built->message_id);
            EXPECT_EQ(gmime_header(obj, "From"), "Jane Sender <" + sender.name + ">");
            EXPECT_EQ(gmime_header(obj, "Cc"), e.cc[0]);
            // "<absent>" stands for a missing header. It is expected in the Bcc recipient's copy
            // too, since all three recipients get the same built message.
            EXPECT_EQ(gmime_header(obj, "Bcc"), "<absent>");
            InternetAddressList* to_list = g_mime_message_get_to(msg.get());
            ASSERT_EQ(internet_address_list_length(to_list), 1);
            EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to_list, 0)), "Doe, Bob");
            // The search covers the whole raw text, trace headers included. The Bcc recipient's
            // own copy is left out because delivery may write that address into it. Comparing
            // pointers works as the loop runs over the addresses of these very variables.
            if (rcpt != &bcc) {
                EXPECT_EQ(raw.find(bcc.name), std::string::npos) << "the Bcc recipient leaked";
            }

            auto parts = leaves(g_mime_message_get_mime_part(msg.get()));
            // In document order: plain text, HTML, then the two attachments as they were listed.
            // The containers around them are not counted.
            ASSERT_EQ(parts.size(), 4u);
            EXPECT_EQ(mime_type(parts[0]), "text/plain");
            EXPECT_NE(gmime_part_bytes(parts[0]).find("les chiffres sont l\xc3\xa0."), std::string::npos);
            EXPECT_EQ(mime_type(parts[1]), "text/html");
            EXPECT_EQ(gmime_part_bytes(parts[1]), *e.body_html);
            EXPECT_STREQ(file_name(parts[2]), "r\xc3\xa9sultats.pdf");
            EXPECT_EQ(gmime_part_bytes(parts[2]), pdf);
            EXPECT_STREQ(file_name(parts[3]), "table.csv");
            EXPECT_EQ(gmime_part_bytes(parts[3]), csv);
        }
    }
    // PLAIN is the first mechanism Postfix offers through Dovecot.
    EXPECT_NE(peer().maillog().find("sasl_method=PLAIN"), std::string::npos);
}

// Forwards one original in both ways. As an attachment it travels whole as a message/rfc822 part;
// inline, its image becomes a part of the new message.
TEST_F(ThroughPostfix, ForwardsCarryTheOriginalAndItsAttachments) {
    const std::string image = binary_blob(5000, 11);
    // This user serves as both account and recipient of the original, which is built but not sent;
    // only its raw text is needed.
    auto original_builder = peer().new_user("orig");
    FileDir dir;
    NewEmail first;
    first.to = {original_builder.name};
    // The slash and colon are awkward in a file name, which makes the comparison with
    // forward_file_name below worth having.
    first.subject = "Plan: Q3/Q4 \xe2\x80\x94 draft";
    first.body_text = "The plan is attached.\n";
    first.attachments = {{"plan.png", "image/png", dir.write("plan.png", image)}};
    auto original = build_outgoing_message_and_id(account_of(original_builder, 0, Security::Starttls), first, {});
    ASSERT_TRUE(original.ok()) << original.error().text();

    struct Case {
        const char* name;
        bool as_attachment;
    };
    for (const Case& c : {Case{"as attachment", true}, Case{"inline", false}}) {
        SCOPED_TRACE(c.name);
        auto sender = peer().new_user("fwd");
        auto rcpt = peer().new_user("fwdto");
        auto forwarded = forward_attachments(original->raw, c.as_attachment);
        NewEmail e;
        e.to = {rcpt.name};
        e.subject = "Fwd: " + first.subject;
        e.body_text = "See below.\n";
        auto a = account_of(sender, peer().submission_port(), Security::Starttls);
        // The bool prints as 1 or 0, so the ids begin "<fwd-1-" and "<fwd-0-". The user's name, a
        // full address, supplies the "@".
        auto built = build_outgoing_message(a, e, std::nullopt, forwarded, "<fwd-" + std::to_string(c.as_attachment) +
                                                                            "-" + sender.name + ">");
        ASSERT_TRUE(built.ok()) << built.error().text();
        // This builder returns a message that is still structured, so the envelope, the id and the
        // serialized bytes are put together here for send().
        OutgoingMessage m{built->envelope, *built->header("Message-ID"), built->serialize()};
        auto sent = send(a, sender, m);
        ASSERT_TRUE(sent.ok()) << sent.error().text();

        auto msg = only_message(rcpt);
        ASSERT_TRUE(msg);
        GMimeObject* top = g_mime_message_get_mime_part(msg.get());
        ASSERT_TRUE(GMIME_IS_MULTIPART(top));
        auto* mixed = GMIME_MULTIPART(top);
        // The new text comes first and the carried part second in both cases. Inline, the
        // original's own text must therefore not show up as a third part.
        ASSERT_EQ(g_mime_multipart_get_count(mixed), 2);
        GMimeObject* carried = g_mime_multipart_get_part(mixed, 1);
        if (c.as_attachment) {
            ASSERT_TRUE(GMIME_IS_MESSAGE_PART(carried)) << mime_type(carried);
            EXPECT_STREQ(file_name(carried), forward_file_name(first.subject).c_str());
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(carried));
            ASSERT_TRUE(inner);
            EXPECT_EQ(gmime_header(GMIME_OBJECT(inner), "Message-ID"), original->message_id);
            EXPECT_EQ(gmime_header(GMIME_OBJECT(inner), "Subject"), first.subject);
            // The inner message has to be unwrapped first, since leaves() stops at a message part.
            // Its two leaves are the original's text and the image.
            auto inner_parts = leaves(g_mime_message_get_mime_part(inner));
            ASSERT_EQ(inner_parts.size(), 2u);
            EXPECT_STREQ(file_name(inner_parts[1]), "plan.png");
            EXPECT_EQ(gmime_part_bytes(inner_parts[1]), image);
        } else {
            EXPECT_EQ(mime_type(carried), "image/png");
            EXPECT_STREQ(file_name(carried), "plan.png");
            EXPECT_EQ(gmime_part_bytes(carried), image);
        }
    }
}

// Sends twice with notices requested: to a port that offers DSN, where the sender gets a report,
// and to one that hides it, where the mail must still arrive.
TEST_F(ThroughPostfix, DeliveryNoticesOnTheDsnPortAndMailWithoutThem) {
    auto sender = peer().new_user("dsn");
    auto rcpt = peer().new_user("dsnto");
    NewEmail e;
    e.to = {rcpt.name};
    e.subject = "Tell me when it arrives";
    e.body_text = "Please confirm.\n";
    e.request_delivery_notification = true;
    auto a = account_of(sender, peer().submission_port(), Security::Starttls);
    auto built = build_outgoing_message_and_id(a, e, {});
    ASSERT_TRUE(built.ok());
    auto sent = send(a, sender, *built, true);
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    // Sending alone fills the cache from what the server offered; no probe was run.
    EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(a)), std::optional<bool>(true));

    ASSERT_TRUE(only_message(rcpt));
    std::string notice;
    // Nobody else writes to the sender's new INBOX, so its single message has to be the notice.
    auto report = only_message(sender, &notice);
    ASSERT_TRUE(report) << "Postfix's delivery notice never came";
    GMimeObject* top = g_mime_message_get_mime_part(report.get());
    EXPECT_EQ(mime_type(top), "multipart/report");
    EXPECT_STREQ(g_mime_object_get_content_type_parameter(top, "report-type"), "delivery-status");
    // Dovecot's LMTP offers no DSN of its own, so Postfix reports "relayed".
    EXPECT_NE(notice.find("Action: relayed\nStatus: 2.0.0"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Final-Recipient: rfc822; " + rcpt.name), std::string::npos) << notice;
    // The envelope id is the Message-ID without its angle brackets: "<a@b>" has 5 characters, and
    // substr(1, 3) leaves "a@b". The line end in the search below makes sure nothing follows the
    // id.
    const std::string envid = built->message_id.substr(1, built->message_id.size() - 2);
    EXPECT_NE(notice.find("Original-Envelope-Id: " + envid + "\n"), std::string::npos) << notice;
    // RET=HDRS: the notice returns the original's headers, not its body.
    EXPECT_NE(notice.find(built->message_id), std::string::npos);
    EXPECT_EQ(notice.find("Please confirm."), std::string::npos);

    // Where DSN is hidden the mail still goes, and the cache says so.
    auto quiet_sender = peer().new_user("nodsn");
    auto quiet_rcpt = peer().new_user("nodsnto");
    // Only the recipient changes; the request for a notice stays set, so the second sending asks
    // for the same thing as the first.
    e.to = {quiet_rcpt.name};
    auto b = account_of(quiet_sender, peer().no_dsn_port(), Security::Starttls);
    auto quiet = build_outgoing_message_and_id(b, e, {});
    ASSERT_TRUE(quiet.ok());
    auto quiet_sent = send(b, quiet_sender, *quiet, true);
    ASSERT_TRUE(quiet_sent.ok()) << quiet_sent.error().text();
    EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(b)), std::optional<bool>(false));
    ASSERT_TRUE(only_message(quiet_rcpt));
}

// The probe's answer is stored per account and server, and a failed login stores none.
TEST_F(ThroughPostfix, ProbeAnswersFromEhloAndRemembersPerServer) {
    auto user = peer().new_user("probe");
    auto secret = LoginSecret::password(user.password);
    auto offers = account_of(user, peer().submission_port(), Security::Starttls);
    // A copy keeps the account id, so the port alone tells the two cache entries apart.
    auto hides = offers;
    hides.smtp_port = peer().no_dsn_port();

    auto yes = loop.run(smtp_supports_dsn(offers, secret, env));
    ASSERT_TRUE(yes.ok()) << yes.error().text();
    EXPECT_TRUE(*yes);
    // Same account, another server: asked again, not answered from the cache.
    auto no = loop.run(smtp_supports_dsn(hides, secret, env));
    ASSERT_TRUE(no.ok()) << no.error().text();
    EXPECT_FALSE(*no);
    EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(offers)), std::optional<bool>(true));
    EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(hides)), std::optional<bool>(false));

    // Same server, new id. With the old id the cached "yes" could answer and the wrong password
    // would not be tried.
    auto wrong = offers;
    wrong.id = "acc-wrong";
    auto refused = loop.run(smtp_supports_dsn(wrong, LoginSecret::password("not-" + user.password), env));
    ASSERT_FALSE(refused.ok());
    // rfind with position 0 can match only at the very start, so this is a prefix test. The rest
    // of the server's text is left open.
    EXPECT_EQ(refused.error().text().rfind("SMTP: permanent error (535): 5.7.8", 0), 0u) << refused.error().text();
    // The password tried is "not-" plus the real one, so finding neither text nor part of it is
    // covered by this one search.
    EXPECT_EQ(refused.error().text().find(user.password), std::string::npos);
    // This tests that the optional is empty. A stored false would fail here, as an optional
    // holding false still converts to true.
    EXPECT_FALSE(dsn_support_cache().lookup(DsnCacheKey::of(wrong)));
}

// Signs in with a token granted by the mail store, then with one that was not granted.
TEST_F(ThroughPostfix, OAuthSignInGoesThroughDovecotsTokenCheck) {
    auto user = peer().new_user("oauth");
    auto rcpt = peer().new_user("oauthto");
    auto a = account_of(user, peer().submission_port(), Security::Starttls);
    a.auth_method = AuthMethod::Oauth;
    SmtpEnvelope envelope{user.name, {rcpt.name}};
    const std::string raw = "Subject: with a token\r\n\r\nbody\r\n";

    auto token = peer().mailstore().grant_token(user);
    auto sent = loop.run(smtp_send_message(envelope, "<oauth@test.local>", raw, a, LoginSecret::access_token(token), false, env));
    ASSERT_TRUE(sent.ok()) << sent.error().text() << "\n" << peer().maillog();
    ASSERT_TRUE(only_message(rcpt));
    // The arrival alone does not show how the login went. The log line ties the XOAUTH2 mechanism
    // to this user.
    EXPECT_NE(peer().maillog().find("sasl_method=XOAUTH2, sasl_username=" + user.name), std::string::npos);

    const std::string revoked = "not-a-granted-token";
    auto refused = loop.run(smtp_send_message(envelope, "<oauth2@test.local>", raw, a,
                                              LoginSecret::access_token(revoked), false, env));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text().rfind("SMTP: permanent error (535): 5.7.8", 0), 0u) << refused.error().text();
    // The token is a secret like a password and must not turn up in the error text.
    EXPECT_EQ(refused.error().text().find(revoked), std::string::npos);
}

// Each row provokes one refusal and fixes the text the user sees.
TEST_F(ThroughPostfix, RefusalsAndTheirTexts) {
    auto user = peer().new_user("refused");
    auto rcpt = peer().new_user("refusedto");
    const std::string ascii = "Subject: plain\r\n\r\nplain body\r\n";
    const std::string eight_bit = "Subject: caf\xc3\xa9\r\n\r\ncaf\xc3\xa9\r\n";
    struct Case {
        const char* name;
        std::uint16_t port;
        Security security;
        bool wrong_password;
        SmtpEnvelope envelope;
        std::string raw;
        std::string expected;  // the whole text, or its start when it ends in "..."
    };
    // The two rows on the port without SMTPUTF8 vary one thing each: the first has an
    // international address with an ASCII message, the second an ASCII address with 8-bit text.
    // The TLS rows use the right password, so the connection is the reason they fail.
    const std::vector<Case> cases = {
        {"unknown recipient", peer().submission_port(), Security::Starttls, false,
         {user.name, {peer().unknown_address()}}, ascii,
         "SMTP: permanent error (550): 5.1.1 <" + peer().unknown_address() +
             ">: Recipient address rejected: User unknown in virtual mailbox table"},
        {"wrong password", peer().submission_port(), Security::Starttls, true, {user.name, {rcpt.name}}, ascii,
         "SMTP: permanent error (535): 5.7.8 Error: authentication failed: ..."},
        {"no TLS at all", peer().submission_port(), Security::None, false,
         {user.name, {rcpt.name}}, ascii, "invalid: unencrypted SMTP is disabled for security reasons"},
        {"international envelope without SMTPUTF8", peer().no_smtputf8_port(), Security::Starttls, false,
         {user.name, {"j\xc3\xb6rg@test.local"}}, ascii,
         "SMTP: the outgoing server does not accept internationalized addresses (SMTPUTF8): j\xc3\xb6rg@test.local"},
        {"8-bit message without 8BITMIME", peer().no_smtputf8_port(), Security::Starttls, false,
         {user.name, {rcpt.name}}, eight_bit,
         "SMTP: internal client error: " + std::string(smtp_text::kNo8BitMime)},
        {"self-signed certificate", peer().self_signed_port(), Security::Starttls, false, {user.name, {rcpt.name}},
         ascii, "SMTP: Connection error: ..."},
        {"certificate for another host", peer().wrong_host_port(), Security::Starttls, false,
         {user.name, {rcpt.name}}, ascii, "SMTP: Connection error: ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = account_of(user, c.port, c.security);
        std::string password = c.wrong_password ? "not-" + user.password : user.password;
        auto sent = send_raw(a, password, c.envelope, c.raw);
        ASSERT_FALSE(sent.ok());
        const std::string text = sent.error().text();
        // A trailing "..." makes the rest a prefix: "SMTP: Connection error: ..." has 27
        // characters, of which the first 24 are compared. Other rows must match in full.
        if (c.expected.size() > 3 && c.expected.ends_with("...")) {
            EXPECT_EQ(text.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << text;
        } else {
            EXPECT_EQ(text, c.expected);
        }
        // Holds for the wrong-password row too, because "not-" plus the password contains the
        // password.
        EXPECT_EQ(text.find(user.password), std::string::npos) << "the secret is in the error";
    }
    // Five rows name this valid recipient. A message here would mean that a sending reported as
    // refused had handed its mail over all the same.
    EXPECT_EQ(peer().wait_for_messages(rcpt, 1, "INBOX", std::chrono::milliseconds(0)).size(), 0u);
}

// With allow_invalid_certs the first certificate seen is pinned and accepted again later, while a
// different one under the same pin is refused.
TEST_F(ThroughPostfix, RelaxedAccountsPinTheFirstCertificateAndRefuseAnother) {
    auto user = peer().new_user("pin");
    auto rcpt = peer().new_user("pinto");
    SmtpEnvelope envelope{user.name, {rcpt.name}};
    const std::string raw = "Subject: pinned\r\n\r\nbody\r\n";

    auto first = account_of(user, peer().self_signed_port(), Security::Starttls);
    // Without this the self-signed port is refused, as the table of refusals shows.
    first.allow_invalid_certs = true;
    auto sent = send_raw(first, user.password, envelope, raw);
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    // The key is made of account id, host and port, the same three values the connection used.
    auto key = tls::pin_key(first.id, first.smtp_host, first.smtp_port);
    auto entries = pins->entries();
    ASSERT_EQ(entries.count(key), 1u);
    ASSERT_TRUE(send_raw(first, user.password, envelope, raw).ok()) << "the same certificate passes again";

    // The same account finds another certificate where it pinned one.
    auto moved = first;
    moved.smtp_port = peer().wrong_host_port();
    // The new port gives a new key without a pin, so its certificate would count as a first one
    // and be accepted. Storing the first server's pin under that key is what makes this a changed
    // certificate.
    ASSERT_TRUE(loop.run(pins->save(tls::pin_key(moved.id, moved.smtp_host, moved.smtp_port), entries.at(key))).ok());
    auto refused = send_raw(moved, user.password, envelope, raw);
    ASSERT_FALSE(refused.ok());
    const std::string text = refused.error().text();
    EXPECT_NE(text.find("certificate changed"), std::string::npos) << text;
    EXPECT_NE(text.find("new fingerprint sha256:"), std::string::npos) << text;
    // Refused at the handshake, before any mail: only the first two arrive.
    EXPECT_EQ(peer().wait_for_messages(rcpt, 2).size(), 2u);
}

}  // namespace
}  // namespace velta::mail
