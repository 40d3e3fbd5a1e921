/*
 * Checks what is stored about a message beyond its basic fields, and how a sender's domain is
 * shown. Most cases pass header text to meta_of, which parses it and runs extract_mail_meta, then
 * compare one member of the result. The rule running through them is that a value which is absent,
 * malformed or adds nothing stays unset. The DomainDisplay tests call the domain functions
 * directly, from whole addresses down to single Punycode labels.
 */
#include "mail/mime/mail_meta.h"

#include <gtest/gtest.h>

#include "json/convert.h"
#include "mail/mime/domain_display.h"

namespace velta::mail {
namespace {

// Takes headers without a final CRLF. A failed parse is recorded as a test failure before the
// empty MailMeta goes back, so it cannot pass unnoticed in a case that expects nullopt.
MailMeta meta_of(std::string_view headers) {
    auto m = parse_message(std::string(headers) + "\r\n\r\nbody");
    EXPECT_TRUE(m);
    return m ? extract_mail_meta(*m) : MailMeta{};
}

TEST(MailMeta, EmptyMessageStoresEmptyObject) {
    const MailMeta meta = meta_of("Subject: nothing");
    EXPECT_EQ(meta, MailMeta{});
    // Unset members are left out of the JSON, not written as null.
    EXPECT_EQ(json::to_text(meta), "{}");
}

TEST(MailMeta, SenderReplyAndAuth) {
    // Sender repeats the From address except for case, so it adds nothing and is not stored.
    MailMeta m = meta_of("From: A <a@example.com>\r\nSender: A@EXAMPLE.COM");
    EXPECT_FALSE(m.sender);
    // Covers several rules at once: group members are flattened into the reply list, a
    // Mail-Followup-To that does not parse gives way to the next one, and of two
    // Authentication-Results the upper one counts.
    m = meta_of("From: A <a@example.com>\r\nSender: \"Bulk\" <bulk@mailer.example>\r\n"
                "Reply-To: r1@example.com, Grp: r2@example.com;\r\nMail-Followup-To: not an address list (\r\n"
                "Mail-Followup-To: f@example.com\r\nMail-Reply-To: <mr@example.com>\r\n"
                "Authentication-Results: mx.example.com; dmarc=pass header.from=example.com\r\n"
                "Authentication-Results: evil.example; dmarc=fail");
    EXPECT_EQ(m.sender, (EmailAddress{"Bulk", "bulk@mailer.example"}));
    EXPECT_EQ(m.reply_to, (std::vector<EmailAddress>{{std::nullopt, "r1@example.com"}, {std::nullopt, "r2@example.com"}}));
    EXPECT_EQ(m.followup_to, (std::vector<EmailAddress>{{std::nullopt, "f@example.com"}}));
    EXPECT_EQ(m.mail_reply_to, (std::vector<EmailAddress>{{std::nullopt, "mr@example.com"}}));
    ASSERT_TRUE(m.auth);
    EXPECT_EQ(m.auth->authserv_id, "mx.example.com");
    EXPECT_EQ(m.auth->dmarc, "pass");
    EXPECT_EQ(m.auth->dmarc_from, "example.com");
}

TEST(MailMeta, AuthResultsBelowAnotherProvidersHopAreNotStored) {
    // The provider's own header on top is believed; one the sender put in
    // before its server relayed the mail is not, even when it is the first.
    MailMeta m = meta_of("Received: from mx.example.com by imap.example.com with LMTP\r\n"
                         "Authentication-Results: mx.example.com; dmarc=pass header.from=example.com\r\n"
                         "Received: from pc by smtp.sender.example with ESMTPSA\r\n"
                         "Authentication-Results: mx.example.com; dmarc=pass header.from=bank.example");
    ASSERT_TRUE(m.auth);
    // Both headers carry the same server id and a pass, so only header.from shows which one was
    // taken.
    EXPECT_EQ(m.auth->dmarc_from, "example.com");
    // Here the only Authentication-Results stands below the hop received by smtp.sender.example,
    // so nothing is stored although its id names the receiving server.
    m = meta_of("Received: from smtp.sender.example by mx.example.com with ESMTPS\r\n"
                "Received: from pc by smtp.sender.example with ESMTPSA\r\n"
                "Authentication-Results: mx.example.com; dmarc=pass header.from=bank.example\r\n"
                "From: a@bank.example");
    EXPECT_FALSE(m.auth);
}

TEST(MailMeta, ListHeaders) {
    struct Case {
        std::string headers;
        std::optional<ListInfo> list;
    };
    // ListInfo holds id, name, post address and archive, in that order. An archive alone makes no
    // list. For the post address, links other than mailto are skipped, but the first mailto
    // decides: an unusable one is not replaced by the next. Its query part is cut off.
    const Case cases[] = {
        {"List-Id: Annonces <annonces.list.example>", ListInfo{"annonces.list.example", "Annonces", {}, {}}},
        {"List-Id: \"Annonces\" <annonces.list.example>", ListInfo{"annonces.list.example", "Annonces", {}, {}}},
        {"List-Id: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= <g.example>", ListInfo{"g.example", "Grüße", {}, {}}},
        {"List-Id: annonces.list.example", ListInfo{"annonces.list.example", {}, {}, {}}},
        {"List-Id: <a b>", std::nullopt},
        {"List-Post: NO", std::nullopt},
        {"List-Post: <https://x.example/post>, <mailto:list@x.example?subject=hi>",
         ListInfo{{}, {}, "list@x.example", {}}},
        {"List-Post: <mailto:nobody>, <mailto:list@x.example>", std::nullopt},
        {"List-Archive: <https://x.example/arch>", std::nullopt},
        {"List-Id: <l.example>\r\nList-Archive: <ftp://no>, <https://x.example/arch>",
         ListInfo{"l.example", {}, {}, "https://x.example/arch"}},
    };
    for (const auto& c : cases) EXPECT_EQ(meta_of(c.headers).list, c.list) << c.headers;
}

TEST(MailMeta, PriorityExpiresZoneLanguage) {
    // A recognized Importance settles the matter, even Normal, which stores nothing and keeps
    // X-Priority: 1 from counting. An unknown value such as odd falls through to the next header.
    const std::pair<std::string_view, std::optional<std::string>> priorities[] = {
        {"Importance: Normal\r\nX-Priority: 1", std::nullopt},
        {"X-Priority: 2 (High)", "high"},
        {"X-Priority: 5 (Lowest)", "low"},
        {"Priority: non-urgent", "low"},
        {"Importance: high; x\r\nX-Priority: 5", "high"},
        {"Importance: odd\r\nPriority: urgent", "high"},
        {"X-Priority: 3", std::nullopt},
    };
    for (const auto& [h, want] : priorities) EXPECT_EQ(meta_of(h).priority, want) << h;

    // Offsets are minutes east of UTC: -0430 gives -(4 * 60 + 30) = -270. +0000 is a real offset
    // of 0, while -0000 means the zone is unknown and stays unset.
    const std::pair<std::string_view, std::optional<std::int32_t>> zones[] = {
        {"Date: Tue, 1 Jul 2003 10:52:37 +0200", 120},
        {"Date: Tue, 1 Jul 2003 10:52:37 -0430", -270},
        {"Date: Tue, 1 Jul 2003 10:52:37 +0000", 0},
        {"Date: Tue, 1 Jul 2003 10:52:37 -0000", std::nullopt},
        {"Date: garbage", std::nullopt},
    };
    for (const auto& [h, want] : zones) EXPECT_EQ(meta_of(h).tz_offset, want) << h;

    // Seconds since 1970: 12234 days * 86400 + 39157 for 10:52:37.
    EXPECT_EQ(meta_of("Expires: Tue, 1 Jul 2003 10:52:37 +0000").expires, 1057056757);
    EXPECT_FALSE(meta_of("Expires: soon").expires);

    // Only the first tag counts, and it is stored in lower case. An empty subtag, as in de--x,
    // rejects the whole tag.
    const std::pair<std::string_view, std::optional<std::string>> languages[] = {
        {"Content-Language: FR-ch, en", "fr-ch"},
        {"Content-Language: x-klingon", std::nullopt},
        {"Content-Language: english", std::nullopt},
        {"Content-Language: de-DE-1996", "de-de-1996"},
        {"Content-Language: de--x", std::nullopt},
    };
    for (const auto& [h, want] : languages) EXPECT_EQ(meta_of(h).language, want) << h;
}

TEST(MailMeta, TwoFromFieldsAreSuspicious) {
    // A plain ASCII domain normally leaves from_domain unset, as the last check shows; the
    // repeated field alone is what sets it here.
    const MailMeta m = meta_of("From: ceo@bank.example\r\nFrom: evil@attacker.example");
    ASSERT_TRUE(m.from_domain);
    EXPECT_TRUE(m.from_domain->suspicious);
    EXPECT_EQ(m.from_domain->shown, "bank.example");  // the first field counts everywhere
    // A repeated Sender marks the From domain in the same way, and the first Sender is the one
    // stored.
    const MailMeta s = meta_of("From: a@b.example\r\nSender: x@y.example\r\nSender: z@w.example");
    ASSERT_TRUE(s.from_domain);
    EXPECT_TRUE(s.from_domain->suspicious);
    EXPECT_EQ(s.sender->addr, "x@y.example");
    EXPECT_FALSE(meta_of("From: a@b.example").from_domain);
}

TEST(DomainDisplay, Table) {
    struct Case {
        std::string_view address;
        std::optional<DomainDisplay> want;
    };
    // nullopt means there is nothing to add to the plain address. The same Cyrillic label is shown
    // as it is under a Cyrillic top-level label but in its xn-- form under com. Mixing Latin with
    // Japanese scripts is accepted, with Cyrillic it is not. An invisible character is replaced by
    // U+FFFD, and its literal is split because the a of ample would otherwise join the hex escape.
    const Case cases[] = {
        {"a@plain.example", std::nullopt},
        {"no-at-sign", std::nullopt},
        {"a@xn--caf-dma.example", DomainDisplay{"café.example", false}},
        {"a@CAFÉ.example.", DomainDisplay{"café.example", false}},
        // Only Cyrillic look-alikes under an ASCII top-level label.
        {"a@аррӏе.com", DomainDisplay{"xn--80ak6aa92e.com", true}},
        {"a@аррӏе.рф", DomainDisplay{"аррӏе.рф", false}},
        {"a@pаypal.com", DomainDisplay{"xn--pypal-4ve.com", true}},  // Latin and Cyrillic
        {"a@日本のカタカナabc.jp", DomainDisplay{"日本のカタカナabc.jp", false}},
        {"a@ex\xE2\x80\x8B" "ample.com", DomainDisplay{"ex\xEF\xBF\xBD" "ample.com", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(domain_display(c.address), c.want) << c.address;
}

TEST(DomainDisplay, PunycodeFallback) {
    // The text before the last hyphen is literal and the rest encodes what to insert: dma puts é
    // after caf. Without a hyphen, as in the next case, the whole input is code.
    EXPECT_EQ(punycode_decode("caf-dma"), "café");
    EXPECT_EQ(punycode_decode("80ak6aa92e"), "аррӏе");
    // Each 9 is the digit 35, above the highest threshold of 26, so the number never ends before
    // the input or the integer range runs out.
    EXPECT_FALSE(punycode_decode("99999999999999999"));
    EXPECT_FALSE(punycode_decode("a!b"));
    // The pair holds the lowered ASCII form first and the decoded form second.
    EXPECT_EQ(decode_idn_labels("XN--CAF-DMA.Example"), std::make_pair(std::string("xn--caf-dma.example"), std::string("café.example")));
    // A label with nothing after xn-- cannot be decoded and stays as it is.
    EXPECT_EQ(decode_idn_labels("xn--.x").second, "xn--.x");
    // E2 80 AE is U+202E, the right-to-left override. The literal is split so that b does not join
    // the escape.
    EXPECT_TRUE(has_invisible_chars("a\xE2\x80\xAE" "b"));
    EXPECT_FALSE(has_invisible_chars("plain"));
}

}  // namespace
}  // namespace velta::mail
