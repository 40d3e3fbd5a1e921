// The byte-level SMTP pieces: replies, EHLO keywords, parameters,
// dot-stuffing, the international-address decision and the notices.

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "mail/smtp/client_error.h"
#include "mail/smtp/envelope.h"
#include "mail/smtp/extensions.h"
#include "mail/smtp/parameters.h"
#include "mail/smtp/reply.h"
#include "mail/smtp/reply_reader.h"
#include "mail/smtp/send_notices.h"

namespace velta::mail {
namespace {

// Feeds the bytes in awkward pieces. The first piece stops between CR and LF, so no reply is
// ready; the second completes it and brings another reply, which must wait in the buffer for the
// next call.
TEST(ReplyReader, MultiLineRepliesArriveWhole) {
    SmtpReplyReader r;
    r.feed("250-mail.test greets you\r\n250-SIZE 100\r");
    EXPECT_FALSE(r.next());
    r.feed("\n250 DSN\r\n354 go\r\n");
    auto a = r.next();
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ((*a)->code, 250);
    // The code and the separator are cut from each line, and text joins the lines with a plain
    // newline.
    EXPECT_EQ((*a)->lines, (std::vector<std::string>{"mail.test greets you", "SIZE 100", "DSN"}));
    EXPECT_EQ((*a)->text(), "mail.test greets you\nSIZE 100\nDSN");
    auto b = r.next();
    ASSERT_TRUE(b && b->ok());
    EXPECT_EQ((*b)->code, 354);
    // A 3xx code counts as positive, which is what lets the client go on after DATA.
    EXPECT_TRUE((*b)->positive());
    EXPECT_FALSE(r.next());

    // A lone LF ends a line as well, and a code without text gives one empty line rather than
    // none.
    SmtpReplyReader bare;
    bare.feed("220\n");
    auto c = bare.next();
    ASSERT_TRUE(c && c->ok());
    EXPECT_EQ((*c)->lines, std::vector<std::string>{""});
}

// Each text breaks one rule: no digits, too few digits, a letter in the code, a wrong separator, a
// code that changes from 250 to 251 within one reply, and first digits 1 and 7 outside the
// accepted range. All of them give the same short error.
TEST(ReplyReader, MalformedRepliesAreResponseErrors) {
    for (std::string bad : {"hello\r\n", "25 x\r\n", "2a0 x\r\n", "250_x\r\n", "250-a\r\n251 b\r\n", "100 x\r\n",
                            "700 x\r\n"}) {
        SmtpReplyReader r;
        r.feed(bad);
        auto got = r.next();
        ASSERT_TRUE(got) << bad;
        ASSERT_FALSE(got->ok()) << bad;
        EXPECT_EQ(got->error().text(), "SMTP: response error") << bad;
    }
    SmtpReplyReader flood;
    // A line that never ends must fail once it passes the limit; otherwise the buffer would grow
    // for as long as the server keeps sending.
    flood.feed(std::string(SmtpReplyReader::kMaxLine + 10, '2'));
    auto got = flood.next();
    ASSERT_TRUE(got && !got->ok());
}

// text gives the bare wording, and to_app_error puts "SMTP: " before it. The first digit of the
// code decides between permanent and transient.
TEST(ClientErrors, DisplayTexts) {
    SmtpReply refused{550, {"5.1.1 <x@y>: Recipient address rejected", "second line"}};
    EXPECT_EQ(SmtpClientError::refused(refused).to_app_error().text(),
              "SMTP: permanent error (550): 5.1.1 <x@y>: Recipient address rejected\nsecond line");
    EXPECT_EQ(SmtpClientError::refused({451, {"try later"}}).text(), "transient error (451): try later");
    EXPECT_EQ(SmtpClientError::client(std::string(smtp_text::kNoMechanism)).text(),
              "internal client error: No compatible authentication mechanism was found");
    EXPECT_EQ(SmtpClientError::connection(std::string(smtp_text::kTimedOut)).text(),
              "Connection error: connection timed out");
    EXPECT_EQ(SmtpClientError::network("Broken pipe").text(), "network error: Broken pipe");
    EXPECT_EQ(SmtpClientError::tls("bad").text(), "tls error: bad");
    EXPECT_EQ(SmtpClientError::shutdown().text(), "transport has been shut down");
    EXPECT_EQ(SmtpClientError::response().text(), "response error");
}

// Keywords are matched without regard to case and mechanisms are stored in capitals. The spelling
// with an equals sign adds to the same list as the one with a space.
TEST(Ehlo, ExtensionsAndTheDsnKeyword) {
    auto ext = parse_ehlo_extensions({"mail.test", "starttls", "8BITMIME", "SMTPUTF8", "AUTH PLAIN login",
                                      "AUTH=XOAUTH2"});
    EXPECT_TRUE(ext.starttls);
    EXPECT_TRUE(ext.eight_bit_mime);
    EXPECT_TRUE(ext.smtputf8);
    EXPECT_EQ(ext.auth, (std::vector<std::string>{"PLAIN", "LOGIN", "XOAUTH2"}));
    EXPECT_FALSE(parse_ehlo_extensions({"STARTTLS"}).starttls) << "the first line is the server's name";

    // The DSN test looks at the first word of each line and, unlike parse_ehlo_extensions, also at
    // the first line. Spaces beyond ASCII separate words too, but letters must be ASCII. One
    // literal is split before DSN because D is a hex digit and would be read as part of the
    // escape.
    struct Case {
        std::vector<std::string> lines;
        bool dsn;
    } cases[] = {
        {{"mail.test", "PIPELINING", "DSN"}, true},
        {{"mail.test", "dsn"}, true},
        {{"mail.test", "  \tDsN extra words"}, true},
        {{"mail.test", "X-DSN"}, false},
        {{"mail.test", "DSNX"}, false},
        {{"mail.test", "ENHANCEDSTATUSCODES DSN"}, false},
        {{"mail.test", "", "   "}, false},
        {{"DSN"}, true},
        {{"mail.test", "\xc2\xa0" "DSN"}, true},          // U+00A0 before the word
        {{"mail.test", "DSN\xe3\x80\x80" "more"}, true},  // U+3000 after it
        {{"mail.test", "\xef\xbc\xa4SN"}, false},          // a full-width letter is no ASCII D
    };
    for (const auto& c : cases) EXPECT_EQ(ehlo_offers_dsn(c.lines), c.dsn) << ::testing::PrintToString(c.lines);
}

// In xtext a space, a plus, an equals sign and control bytes become a plus and two capital hex
// digits: "+" is byte 2B, so it turns into +2B.
TEST(Parameters, DsnAndXtext) {
    EXPECT_EQ(xtext("a b+c=d\x01"), "a+20b+2Bc+3Dd+01");
    EXPECT_EQ(smtp_dsn_mail_parameters("<abc@x.test>"), (std::vector<std::string>{"RET=HDRS", "ENVID=abc@x.test"}));
    // Outer spaces go first, then the angle brackets; what is left inside is encoded.
    EXPECT_EQ(smtp_dsn_mail_parameters(" <a b+c@x> "), (std::vector<std::string>{"RET=HDRS", "ENVID=a+20b+2Bc@x"}));
    // An id of 101 characters drops ENVID altogether instead of being cut short, while 100 still
    // fit. An empty id drops it as well, and RET stays in each case.
    EXPECT_EQ(smtp_dsn_mail_parameters("<" + std::string(101, 'a') + ">"), std::vector<std::string>{"RET=HDRS"});
    EXPECT_EQ(smtp_dsn_mail_parameters("<" + std::string(100, 'a') + ">").size(), 2u);
    EXPECT_EQ(smtp_dsn_mail_parameters("<>"), std::vector<std::string>{"RET=HDRS"});
    EXPECT_EQ(smtp_dsn_rcpt_parameters(), std::vector<std::string>{"NOTIFY=SUCCESS,FAILURE"});
    // An empty sender is written as the null path <>, and the DSN parameters still follow it.
    EXPECT_EQ(mail_from_line("", {"RET=HDRS"}), "MAIL FROM:<> RET=HDRS\r\n");
    EXPECT_EQ(rcpt_to_line("a@b", {}), "RCPT TO:<a@b>\r\n");
}

// A dot that begins a line is doubled, so a lone dot in the text cannot end the data early. The
// closing dot needs a line break before it, which is added if the text has none; an empty text
// therefore becomes a break followed by the dot.
TEST(Parameters, DotStuffingAndTheEndOfData) {
    struct Case {
        std::string raw, wire;
    } cases[] = {
        {"a\r\n.b\r\n", "a\r\n..b\r\n.\r\n"},
        {".start\r\n", "..start\r\n.\r\n"},
        {"no final break", "no final break\r\n.\r\n"},
        {"a\r\n.\r\n", "a\r\n..\r\n.\r\n"},
        {"a\n.b", "a\n.b\r\n.\r\n"},  // only a dot after CRLF starts a line
        {"", "\r\n.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(dot_stuffed_data(c.raw), c.wire) << c.raw;
}

TEST(Parameters, SaslResponses) {
    auto plain = base64_decode(sasl_plain_response("user@x", "pw"));
    ASSERT_TRUE(plain);
    // The length counts the zero bytes in: 1 + 6 + 1 + 2 = 10.
    EXPECT_EQ(std::string(plain->begin(), plain->end()), std::string("\0user@x\0pw", 10));
    auto xo = base64_decode(sasl_xoauth2_response("user@x", "tok"));
    ASSERT_TRUE(xo);
    // The literal is split after the control byte because the a of auth is a hex digit and would
    // be taken into the escape.
    EXPECT_EQ(std::string(xo->begin(), xo->end()), "user=user@x\x01" "auth=Bearer tok\x01\x01");
}

// With plain ASCII addresses the answer is the same whether or not the server offers SMTPUTF8, and
// a missing sender is no obstacle.
TEST(InternationalAddresses, Decision) {
    set_ui_language(UiLanguage::English);
    SmtpEnvelope ascii{"a@x.test", {"b@x.test"}};
    EXPECT_EQ(*smtp_check_international_addresses(ascii, false), InternationalAddresses::NothingToAdd);
    EXPECT_EQ(*smtp_check_international_addresses(ascii, true), InternationalAddresses::NothingToAdd);
    EXPECT_EQ(*smtp_check_international_addresses({std::nullopt, {"b@x.test"}}, false),
              InternationalAddresses::NothingToAdd);
    // Covers the sender, a local part and a domain. The refusal names all three in envelope order
    // and leaves out the ASCII address between them.
    SmtpEnvelope intl{"j\xc3\xb6rg@x.test", {"b@x.test", "\xc3\xa9@x.test", "z@\xc3\xbc.test"}};
    EXPECT_EQ(*smtp_check_international_addresses(intl, true), InternationalAddresses::AddSmtpUtf8);
    auto refused = smtp_check_international_addresses(intl, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "SMTP: the outgoing server does not accept internationalized addresses (SMTPUTF8): "
              "j\xc3\xb6rg@x.test, \xc3\xa9@x.test, z@\xc3\xbc.test");
    set_ui_language(UiLanguage::French);
    // inner gives the wording without the "SMTP: " prefix, so the French sentence must stand at
    // position 0.
    EXPECT_EQ(smtp_check_international_addresses(intl, false).error().inner().rfind(
                  "le serveur d'envoi n'accepte pas les adresses internationales (SMTPUTF8) : ", 0),
              0u);
    // These tests have no fixture to reset the language, so each test that changes it puts English
    // back at its end.
    set_ui_language(UiLanguage::English);
}

// The failed addresses appear twice, as the news and as the advice whom to write to, joined by
// commas; the reasons are joined by a semicolon in the same order.
TEST(Notices, PartialBccInEachLanguage) {
    std::vector<BccRefusal> two = {{"a@x.test", "SMTP: permanent error (550): no"},
                                   {"b@x.test", "SMTP: network error: reset"}};
    set_ui_language(UiLanguage::English);
    EXPECT_EQ(partial_bcc_message(two),
              "partial_bcc: Sent to the recipients and saved in “Sent”, but not to a@x.test, b@x.test (Bcc): "
              "SMTP: permanent error (550): no ; SMTP: network error: reset. Do not resend everything: write to "
              "a@x.test, b@x.test separately.");
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(partial_bcc_message({{"a@x.test", "r"}}),
              "partial_bcc: An die Empfänger gesendet und unter „Gesendet“ abgelegt, aber nicht an a@x.test (Bcc): "
              "r. Nicht alles erneut senden: Schreiben Sie a@x.test separat.");
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(partial_bcc_message({{"a@x.test", "r"}}),
              "partial_bcc: Envoyé aux destinataires et rangé dans « Envoyés », mais pas à a@x.test (Cci) : r. Ne "
              "renvoyez pas tout : écrivez à a@x.test à part.");
    set_ui_language(UiLanguage::English);
}

TEST(Notices, InboxChangedEventAndItsIgnoredFailure) {
    Runtime rt{1, 1};
    std::vector<std::pair<std::string, std::string>> seen;
    bool fail = false;
    // Records the event before it may fail, so the second entry proves that the call was made even
    // though its error is dropped by emit_inbox_changed.
    app::AppHandle app{rt, [&](std::string_view name, std::string_view payload) -> Result<Unit> {
                           seen.emplace_back(name, payload);
                           if (fail) return AppError::message("no window");
                           return Unit{};
                       }};
    emit_inbox_changed(app, "acc \"1\"");
    fail = true;
    emit_inbox_changed(app, "acc-2");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "mail:inbox_changed");
    // Quotes in the account id are escaped, so the payload stays valid JSON.
    EXPECT_EQ(seen[0].second, "{\"accountId\":\"acc \\\"1\\\"\"}");
    EXPECT_EQ(seen[1].second, "{\"accountId\":\"acc-2\"}");
}

}  // namespace
}  // namespace velta::mail
