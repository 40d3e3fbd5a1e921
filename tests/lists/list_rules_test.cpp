// The pure rules of the lists feature: reading a command subject, the
// command's request and event, the list headers and footer, the failure
// classification, the subscriber paging, and matching a bounced address.

#include <gtest/gtest.h>

#include "commands/list_bounce_scan.h"
#include "json/parse.h"
#include "lists/list_mail_commands.h"
#include "lists/newsletter_message.h"

namespace velta::lists {
namespace {

using A = MailCommandAction;

// The subject must hold a command word and at most one designation, nothing else. A third word,
// punctuation stuck to the word or a reply prefix gives nullopt, so ordinary mail that merely
// mentions a subscription is not taken for a command.
TEST(MailCommandSubject, ReadsCommandWordsAndOneDesignation) {
    struct Case {
        std::string subject;
        std::optional<ListMailCommand> want;
    };
    // Words split on runs of blanks, tabs and the no-break space. The designation comes back
    // lower-cased and folded: "Clüb" gives "club".
    const std::vector<Case> cases = {
        {"  Désinscription \t annonces  ", ListMailCommand{A::Unsubscribe, "annonces"}},
        {"DÉSABONNER annonces", ListMailCommand{A::Unsubscribe, "annonces"}},
        {"unsubscribe annonces", ListMailCommand{A::Unsubscribe, "annonces"}},
        {"inscription", ListMailCommand{A::Subscribe, std::nullopt}},
        {"Anmeldung\u00a0Club", ListMailCommand{A::Subscribe, "club"}},
        {"abonnieren Clüb", ListMailCommand{A::Subscribe, "club"}},
        {"inscription annonces encore", std::nullopt},
        {"s'inscrire", std::nullopt},
        {"inscription: annonces", std::nullopt},
        {"Re: inscription", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"SUBSCRIBÉ", ListMailCommand{A::Subscribe, std::nullopt}},  // é folds to e
    };
    for (const auto& c : cases) EXPECT_EQ(parse_list_mail_command(c.subject), c.want) << c.subject;
}

// Capitals pass through unfolded, as À shows, so the case has to be lowered before folding for a
// subject like "DÉSABONNER" to be recognised.
TEST(MailCommandSubject, FoldsExactlyTheFifteenFrenchLetters) {
    std::string out;
    fold_french_accents("àâäçèéêëîïôöùûü|áñøÀ", out);
    EXPECT_EQ(out, "aaaceeeeiioouuu|áñøÀ");
}

TEST(MailCommandRequest, NameBodyOutcomeAndEvent) {
    // CR and LF each become one space, hence the two spaces, and a sender's name cannot bring a
    // line break along.
    EXPECT_EQ(command_sender_name(std::string("Jo\r\nAnn")), "Jo  Ann");
    EXPECT_EQ(command_sender_name(std::string("   ")), std::nullopt);
    EXPECT_EQ(command_sender_name(std::nullopt), std::nullopt);
    std::string long_name;
    // 130 letters make 260 bytes. The cut counts characters, so it never falls inside a two-byte
    // letter.
    for (int i = 0; i < 130; ++i) long_name += "é";
    EXPECT_EQ(command_sender_name(long_name)->size(), 240u);  // 120 characters of two bytes
    // The request keeps the address as typed and writes an absent name or message id as null
    // instead of dropping the key; the event below lower-cases the address.
    EXPECT_EQ(mail_command_body(A::Subscribe, "Jo@Example.org", std::nullopt, std::nullopt),
              R"({"action":"subscribe","email":"Jo@Example.org","name":null,"messageId":null})");
    EXPECT_EQ(mail_command_event("Annonces", A::Unsubscribe, "Jo@Example.org", "ok"),
              R"({"listName":"Annonces","action":"unsubscribe","email":"jo@example.org","result":"ok"})");
    EXPECT_EQ(mail_command_outcome(*json::parse(R"({"result":"pending"})")), "pending");
    // Only a string result is passed on; a number, or a value with no result, counts as "ok".
    EXPECT_EQ(mail_command_outcome(*json::parse(R"({"result":3})")), "ok");
    EXPECT_EQ(mail_command_outcome(json::Value()), "ok");
}

TEST(MailCommandLists, ReadsOnlyCompleteListsAndChoosesBySlug) {
    // l3 has a null name and l4 no command address, so both are dropped. The two kept share one
    // address once its case is lowered.
    auto items = json::parse(R"([
        {"id":"l1","slug":"annonces","name":"A","commandAddress":"Lists@Example.ORG"},
        {"id":"l2","slug":"Club","name":"C","commandAddress":"lists@example.org"},
        {"id":"l3","slug":"x","name":null,"commandAddress":"lists@example.org"},
        {"id":"l4","slug":"y","name":"Y"}])");
    const auto lists = collect_list_infos(items->as_array());
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].command_address, "lists@example.org");
    const auto own = lists_of_address(lists, "LISTS@example.org");
    ASSERT_EQ(own.size(), 2u);
    // The slug comparison is exact. Without a designation, a list is chosen only when the address
    // has a single one.
    EXPECT_EQ(choose_list(own, std::string("annonces"))->id, "l1");
    EXPECT_EQ(choose_list(own, std::string("club")), nullptr);  // a slug with a capital is never designated
    EXPECT_EQ(choose_list(own, std::nullopt), nullptr);          // two lists, none designated
    EXPECT_EQ(choose_list({lists[0]}, std::nullopt)->id, "l1");
}

// Quota and rate words are looked for as plain substrings and checked ahead of recipient words, so
// a doubtful text counts as no refusal: "5.1.1 over quota" gives false although 5.1.1 alone gives
// true.
TEST(NewsletterFailure, AQuotaWordWinsOverARecipientWord) {
    struct Case {
        std::string text;
        bool refusal;
    };
    const std::vector<Case> cases = {
        {"SMTP: 550 5.1.1 Recipient address rejected", true},
        {"SMTP: 550 USER UNKNOWN", true},
        {"SMTP: 421 4.7.0 try again later", false},
        {"SMTP: 554 transaction failed", false},
        {"SMTP: 550 5.1.1 over quota", false},
        {"SMTP: 550 no such user, separate", false},  // "separate" holds "rate"
        {"SMTP: 550 5.1.10 null MX", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_recipient_refusal(c.text), c.refusal) << c.text;
}

TEST(NewsletterMessage, HeadersFooterSummaryAndRecipient) {
    using H = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(newsletter_list_headers("<a.lists>", "https://u/1", std::string("lists@example.org")),
              (H{{"List-Id", "<a.lists>"},
                 {"List-Unsubscribe", "<https://u/1>, <mailto:lists@example.org?subject=desinscription>"},
                 {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"},
                 {"Precedence", "bulk"}}));
    // Index 1 relies on List-Id coming first. Without a command address the mailto part is left
    // out.
    EXPECT_EQ(newsletter_list_headers("x", "https://u/1", std::nullopt)[1].second, "<https://u/1>");
    // Trailing blanks of the text are trimmed, so exactly one empty line precedes the footer.
    EXPECT_EQ(newsletter_body("Bonjour\n\n  ", "Annonces", "https://u/1"),
              "Bonjour\n\n—\nVous recevez « Annonces » parce que vous y êtes inscrit.\nPour ne plus le recevoir : https://u/1\n");
    // Characters with a meaning in an address header are removed and runs of spaces collapse; if
    // nothing remains, the bare address is used.
    EXPECT_EQ(format_recipient("a@x.org", std::string(" Ann  <Lee>, \"Jr\" ")), "Ann Lee Jr <a@x.org>");
    EXPECT_EQ(format_recipient("a@x.org", std::string(" ;, ")), "a@x.org");

    auto list = json::parse(R"({"listId":"<a>","name":"","replyTo":"ME@x.org","senderAddress":"s@x.org"})");
    auto v = list_sending_values(*list, "Job name", "me@x.org");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->list_name, "Job name");
    EXPECT_EQ(v->reply_to, std::nullopt);  // the account's own address in other case
    // With no replyTo the sender address takes its place, as it differs from the account's own.
    auto no_reply_to = json::parse(R"({"listId":"<a>","senderAddress":"s@x.org"})");
    EXPECT_EQ(list_sending_values(*no_reply_to, "n", "me@x.org")->reply_to, "s@x.org");
    EXPECT_FALSE(list_sending_values(*json::parse(R"({"listId":""})"), "n", "me@x.org"));
}

// The arguments are the subscribers fetched so far, the last page read and the number of pages
// read. Another page needs items in the last one, a count below the total and a page number below
// the cap: 500 of 900 goes on, 900 of 900 stops.
TEST(SubscriberPaging, EndsOnAnEmptyPageAShortTotalOrTheCap) {
    auto page = [](const char* text) { return read_subscriber_page(*json::parse(text)); };
    // A page without items below the announced total: the fetch would loop forever.
    EXPECT_FALSE(another_subscriber_page(500, page(R"({"items":[],"total":900})"), 2));
    EXPECT_TRUE(another_subscriber_page(500, page(R"({"items":[{}],"total":900})"), 1));
    EXPECT_FALSE(another_subscriber_page(900, page(R"({"items":[{}],"total":900})"), 2));
    // A negative total or one that is not a number never asks for more.
    EXPECT_FALSE(another_subscriber_page(1, page(R"({"items":[{}],"total":-5})"), 1));
    EXPECT_FALSE(another_subscriber_page(1, page(R"({"items":[{}],"total":"9"})"), 1));
    EXPECT_FALSE(another_subscriber_page(500, page(R"({"items":[{}],"total":100000000})"), kMaxSubscriberPages));
    // Items that are no array read as an empty page, which ends the paging.
    EXPECT_TRUE(page(R"({"items":5,"total":3})").items.empty());
}

// Both sides need an "@": two identical strings without one do not match. The domain comparison
// also ignores the case of accented letters, as É and é show.
TEST(BouncedAddress, LocalPartAsciiCaseDomainAnyCase) {
    EXPECT_TRUE(commands::same_mailbox("Ann@Example.NET", "ann@example.net"));
    EXPECT_TRUE(commands::same_mailbox("ann@ÉCOLE.fr", "ann@école.fr"));
    EXPECT_FALSE(commands::same_mailbox("ann@example.net", "anne@example.net"));
    EXPECT_FALSE(commands::same_mailbox("ann", "ann"));
}

}  // namespace
}  // namespace velta::lists
