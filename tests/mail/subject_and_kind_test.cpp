// Subject prefixes and the rules that recognise machine-written mail.
#include <gtest/gtest.h>

#include "mail/mail_kind.h"
#include "mail/security/category_name.h"
#include "mail/subject.h"
#include "search/subject_index_text.h"

namespace velta::mail {
namespace {

TEST(SubjectPrefixes, StripsStackedPrefixesTagsAndMarkers) {
    // base is what remains after stripping, tag the list tag taken off on the way, if there was
    // one, and kind what the prefixes say about the message.
    struct Case { const char* in; const char* base; std::optional<std::string> tag; PrefixKind kind; };
    // The outermost prefix decides the kind: "AW: WG: Hallo" is a reply, "Fwd: Re: x" a forward. A
    // trailing "(fwd)" counts only without a prefix in front, so "Re: Hello (FWD)" stays a reply.
    // "Sv:" and "I:" need their capital, while "re:" does not. A tag is split off only next to a
    // prefix; "[Liste] Sujet" stays whole.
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
    // Stripping stops after 20 prefixes: of the 25 stacked here, 5 are left in the base.
    EXPECT_EQ(strip_subject_prefixes(stacked + "x").base, "Re: Re: Re: Re: Re: x");
}

// The tag goes back in front of the stripped base: "[Liste] Re: Titre" gives the tag "[Liste]" and
// the base "Titre", so the text is "[Liste] Titre" and a search for the list name still finds it.
TEST(SubjectPrefixes, IndexTextKeepsTheListTag) {
    EXPECT_EQ(search::subject_index_text("[Liste] Re: Titre"), "[Liste] Titre");
    EXPECT_EQ(search::subject_index_text("Re: Re: Hello"), "Hello");
    EXPECT_EQ(search::subject_index_text("  Hello  "), "Hello");
}

TEST(MailKind, MailSystemSenders) {
    struct Case { const char* addr; bool yes; };
    // The part before the '@' decides, without regard to case or outer spaces, and an address with
    // no '@' is accepted too. "microsoftexchange" matches as a prefix, so a suffix may follow, but
    // one letter less does not match.
    for (Case k : {Case{"MAILER-DAEMON@mx.example", true}, Case{" postmaster @x", true}, Case{"mail.daemon", true},
                   Case{"MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@x", true},
                   Case{"microsoftexchang@x", false}, Case{"microsoftexchange@x", true}, Case{"@x", false},
                   Case{"bob@x", false}})
        EXPECT_EQ(is_mailer_daemon_address(k.addr), k.yes) << k.addr;
}

TEST(MailKind, DeliveryReportSubjectsInThreeLanguages) {
    struct Case { const char* subject; bool yes; };
    // "ÉCHEC" shows that accented capitals must match as well. "Remis: x" is a plain word from the
    // French phrase and is not enough without "Non".
    for (Case k : {Case{"Undelivered Mail Returned to Sender", true}, Case{"Delivery Status Notification (Failure)", true},
                   Case{"Non remis : Réunion", true}, Case{"ÉCHEC DE LA REMISE", true},
                   Case{"Unzustellbar: Treffen", true}, Case{"Nicht zustellbar", true}, Case{"Remis: x", false},
                   Case{"Réunion demain", false}})
        EXPECT_EQ(is_delivery_report_subject(k.subject), k.yes) << k.subject;
}

TEST(MailKind, AutomaticReplySubjects) {
    struct Case { const char* subject; bool yes; };
    // The phrase must be followed by a colon, so "Automatic reply - x" fails. A space may precede
    // the colon, even the no-break space written here as the bytes C2 A0. A leading "Re:" makes it
    // somebody's answer, not the automatic reply.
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
    // Neither case nor spaces are forgiven. An unknown name gives nullopt and not 0, because 0 is
    // the valid category "primary".
    for (const char* n : {"Primary", "primary ", "", "archive"}) EXPECT_EQ(category_from_name(n), std::nullopt) << n;
}

}  // namespace
}  // namespace velta::mail
