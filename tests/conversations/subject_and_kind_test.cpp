// Subject prefixes and the rules that recognise machine-written mail.
#include <gtest/gtest.h>

#include <random>

#include "message/mail_kind.h"
#include "categories/category_name.h"
#include "conversations/subject.h"
#include "conversations/thread_subject.h"
#include "storage/subject_index_text.h"

namespace velta::mail {
namespace {

// The kind comes from the outermost prefix: "Fwd: Re: x" is a forward, "AW: WG: Hallo" a reply. A
// trailing "(fwd)" decides only when no prefix did, so "Re: Hello (FWD)" stays a reply.
TEST(SubjectPrefixes, StripsStackedPrefixesTagsAndMarkers) {
    // A tag is expected only where a prefix was removed beside it; "[Liste] Sujet" keeps its tag
    // in the base and reports none. Case matters for the short forms: "Sv:" and "I:" are prefixes,
    // "sv:" and "i:" are ordinary text.
    struct Case { const char* in; const char* base; std::optional<std::string> tag; PrefixKind kind; };
    const Case cases[] = {
        {"Re: Hello", "Hello", {}, PrefixKind::Reply},
        {"RE[2]: Hello", "Hello", {}, PrefixKind::Reply},
        {"Re(3): Hello", "Hello", {}, PrefixKind::Reply},
        {"Re^2: Hello", "Hello", {}, PrefixKind::Reply},
        {"Re : Hello", "Hello", {}, PrefixKind::Reply},
        {"AW: WG: Hallo", "Hallo", {}, PrefixKind::Reply},
        {"Fwd: Re: x", "x", {}, PrefixKind::Forward},
        {"re: x", "x", {}, PrefixKind::Reply},
        {"sv: x", "sv: x", {}, PrefixKind::None},
        {"i: x", "i: x", {}, PrefixKind::None},
        {"Sv: x", "x", {}, PrefixKind::Reply},
        {"I: x", "x", {}, PrefixKind::Forward},
        {"回复：你好", "你好", {}, PrefixKind::Reply},
        {"ответ: x", "x", {}, PrefixKind::Reply},
        {"[Liste] Re: Sujet", "Sujet", "[Liste]", PrefixKind::Reply},
        {"Re: [Liste] Re: Sujet", "Sujet", "[Liste]", PrefixKind::Reply},
        {"[Liste] Sujet", "[Liste] Sujet", {}, PrefixKind::None},
        {"Hello (fwd)", "Hello", {}, PrefixKind::Forward},
        {"Re: Hello (FWD)", "Hello", {}, PrefixKind::Reply},
        {"Subject: something", "Subject: something", {}, PrefixKind::None},
        {"Achtung: x", "Achtung: x", {}, PrefixKind::None},
        {"  plain  ", "plain", {}, PrefixKind::None},
    };
    for (const Case& k : cases) {
        StrippedSubject s = strip_subject_prefixes(k.in);
        EXPECT_EQ(s.base, k.base) << k.in;
        EXPECT_EQ(s.tag, k.tag) << k.in;
        EXPECT_EQ(s.kind, k.kind) << k.in;
    }
    std::string stacked;
    for (int i = 0; i < 25; ++i) stacked += "Re: ";
    // Stripping is bounded: of 25 prefixes 20 are removed and 5 stay in the base.
    EXPECT_EQ(strip_subject_prefixes(stacked + "x").base, "Re: Re: Re: Re: Re: x");
}

// The conversation subject of plain ASCII text skips the pattern engine
// and ICU; it must give what the general path gives, byte for byte.
void expect_same_thread_subject(const std::string& in) {
    // Empty means the fast path declined the text. The ASSERT leaves only this helper, not the
    // test that called it.
    const auto fast = thread_subject_ascii(in);
    ASSERT_TRUE(fast) << in;
    const ThreadSubject full = thread_subject_general(in);
    EXPECT_EQ(fast->base, full.base) << '"' << in << '"';
    EXPECT_EQ(fast->kind, full.kind) << '"' << in << '"';
}

TEST(ThreadSubject, AsciiPathAgreesWithTheGeneralOne) {
    // Besides ordinary subjects these hold broken counters, empty tags, bare prefixes and
    // neighbouring lengths: 60 and 61 letters in a tag, 12 and 13 letters before a colon. A length
    // limit counted differently by the two paths would show there.
    const std::string cases[] = {
        "Re: Hello", "RE[2]: Hello", "Re(3): Hello", "Re^2: Hello", "Re : Hello", "Re [2] : x", "Re[]: x",
        "Re[2: x", "Re(2]: x", "Re^: x", "Re^2x: x", "AW: WG: Hallo", "Fwd: Re: x", "re: x", "sv: x", "Sv: x",
        "I: x", "R: x", "i: x", "r: x", "FW: x", "fw: x", "Fwd:x", "TR: x", "[Liste] Re: Sujet",
        "Re: [Liste] Re: Sujet", "[Liste] Sujet", "[a][b] Re: x", "[] Re: x", "[Liste] [Autre] Re: x",
        "Re: [Tag] Topic [Other] x", "[" + std::string(60, 'a') + "] Re: x", "[" + std::string(61, 'a') + "] Re: x",
        "Hello (fwd)", "Hello(FwD)  ", "(fwd)", "Re: (fwd)", "Re: Hello (FWD)", "Hello (fwd) (fwd)",
        "Hello (fwd) x", "Subject: something", "Achtung: x", "  plain  ", "  Many   blanks   inside  ", "",
        "   ", "Re:", "Re: Re:", "Re:  ", "[Tag]", "[Tag] ", "Re: [Tag]", "[Tag] Re:", "[Tag] Re: [Tag2]",
        "Antwort: Thema", "ANTWORT: Thema", "Doorst: x", "Ynt: x", "odp: x", "Odp: x", "Abcdefghijklm: x",
        "Abcdefghijkl: x", "Re:Re:Re:x", ": x", "::", "Re:: x", "^2: x", "Re: ^x", "Re] x", "Re) x",
        "Re: Hello World", "MIXED Case SUBJECT", "Re: x (fwd) y", "Fw: [List] (fwd)",
    };
    for (const std::string& in : cases) expect_same_thread_subject(in);
    std::string stacked;
    // Every third prefix, starting with the first, carries a tag: 9 times "[L] Fwd: " and 16 times
    // "Re: ", so tags and the stripping limit are met together.
    for (int i = 0; i < 25; ++i) stacked += i % 3 ? "Re: " : "[L] Fwd: ";
    expect_same_thread_subject(stacked + "x");
    // Agreement alone would miss an error shared by both paths, so one result is fixed outright.
    // Unlike the base of strip_subject_prefixes, this one is lower-cased.
    EXPECT_EQ(thread_subject_ascii("Re: Hello World")->base, "hello world");

    // Generated subjects from the pieces the patterns care about.
    const std::vector<std::string> pieces = {"Re", "RE", "re", "Fwd", "FW", "I", "R", "Aw", "sv", "Sv", "x",
                                             "Topic", ":", ": ", " ", "  ", "[", "]", "[L]", "(", ")", "^",
                                             "2", "[3]", "(4)", "^5", "(fwd)", "(FWD)", "abcdefghijklm", "~"};
    // The seed is fixed and the numbers are reduced with % instead of a library distribution,
    // whose results may differ between standard libraries. A failing subject therefore comes back
    // on every run.
    std::mt19937 rng(20261217);
    for (int n = 0; n < 20000; ++n) {
        std::string in;
        const int len = 1 + static_cast<int>(rng() % 9);
        // All pieces are printable ASCII, because the helper also fails when the fast path
        // declines a subject.
        for (int k = 0; k < len; ++k) in += pieces[rng() % pieces.size()];
        expect_same_thread_subject(in);
        // Ends the loop at the first subject that differs; without it one mistake could be
        // reported thousands of times.
        if (HasFailure()) return;
    }
}

TEST(ThreadSubject, OtherTextTakesTheGeneralPath) {
    // Being below 0x80 is not enough for the fast path: tab, line feed and 0x7F are declined as
    // well as UTF-8 bytes.
    for (const char* in : {"Re: caf\xC3\xA9", "Re:\tTab", "Re: a\nb", "\xE5\x9B\x9E\xE5\xA4\x8D\xEF\xBC\x9Ax", "Re: \x7F"})
        EXPECT_FALSE(thread_subject_ascii(in)) << in;
    // thread_subject_of still answers for text the fast path declines. Accented capitals are
    // lowered too, and the two blanks become one.
    EXPECT_EQ(thread_subject_of("Re: CAF\xC3\x89  Cr\xC3\xA8me").base, "caf\xC3\xA9 cr\xC3\xA8me");
    EXPECT_EQ(thread_subject_of("Re: CAF\xC3\x89").kind, PrefixKind::Reply);
}

TEST(SubjectPrefixes, IndexTextKeepsTheListTag) {
    // The tag goes back in front of the stripped base, so a search can still find the list name
    // while "Re:" is left out of the index.
    EXPECT_EQ(search::subject_index_text("[Liste] Re: Titre"), "[Liste] Titre");
    EXPECT_EQ(search::subject_index_text("Re: Re: Hello"), "Hello");
    EXPECT_EQ(search::subject_index_text("  Hello  "), "Hello");
}

TEST(MailKind, MailSystemSenders) {
    struct Case { const char* addr; bool yes; };
    // The part before the @ decides, without regard to case or surrounding blanks, and an address
    // without @ is accepted. The Exchange name matches as a beginning, so the long identifier
    // after it does not matter, but one letter less, "microsoftexchang", is refused.
    for (Case k : {Case{"MAILER-DAEMON@mx.example", true}, Case{" postmaster @x", true}, Case{"mail.daemon", true},
                   Case{"MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@x", true},
                   Case{"microsoftexchang@x", false}, Case{"microsoftexchange@x", true}, Case{"@x", false},
                   Case{"bob@x", false}})
        EXPECT_EQ(is_mailer_daemon_address(k.addr), k.yes) << k.addr;
}

TEST(MailKind, DeliveryReportSubjectsInThreeLanguages) {
    struct Case { const char* subject; bool yes; };
    // Case is ignored for accented letters too, as in "ÉCHEC". "Remis: x" shows that the French
    // word without its "Non" is no failure report.
    for (Case k : {Case{"Undelivered Mail Returned to Sender", true}, Case{"Delivery Status Notification (Failure)", true},
                   Case{"Non remis : Réunion", true}, Case{"ÉCHEC DE LA REMISE", true},
                   Case{"Unzustellbar: Treffen", true}, Case{"Nicht zustellbar", true}, Case{"Remis: x", false},
                   Case{"Réunion demain", false}})
        EXPECT_EQ(is_delivery_report_subject(k.subject), k.yes) << k.subject;
}

TEST(MailKind, AutomaticReplySubjects) {
    struct Case { const char* subject; bool yes; };
    // The phrase has to open the subject and be followed by a colon: a leading "Re:" or a dash in
    // place of the colon is refused. The blank before the colon, usual in French, may be a
    // no-break space (C2 A0).
    for (Case k : {Case{"Réponse automatique : absent", true}, Case{"AUTOREPLY: x", true},
                   Case{"Automatische Antwort: Urlaub", true}, Case{"Réponse automatique\xC2\xA0: x", true},
                   Case{"Out of Office AutoReply: away", true}, Case{"Out of office", false},
                   Case{"Automatic reply - x", false}, Case{"Re: Automatic reply: x", false}})
        EXPECT_EQ(is_autoreply_subject(k.subject), k.yes) << k.subject;
}

TEST(CategoryName, ExactNamesOnly) {
    EXPECT_EQ(category_from_name("primary"), 0);
    EXPECT_EQ(category_from_name("newsletters"), 1);
    EXPECT_EQ(category_from_name("promotions"), 2);
    EXPECT_EQ(parse_category("notifications"), 3);
    // No trimming and no case folding. The result must be nullopt and not 0, since 0 is the valid
    // number of "primary".
    for (const char* n : {"Primary", "primary ", "", "archive"}) EXPECT_EQ(category_from_name(n), std::nullopt) << n;
}

}  // namespace
}  // namespace velta::mail
