// New-mail notices: the subject they show, grouping by conversation, lines,
// the merge of a notice shown again and the title and body per language.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "notify/notices.h"

namespace velta::mail {
namespace {

// Switches the UI language for one block and puts the earlier one back at its end, also when an
// ASSERT leaves the test early. The initialiser reads ui_language() before the constructor body
// changes it; the other way round, saved_ would hold the new language.
class LanguageScope {
public:
    explicit LanguageScope(UiLanguage l) : saved_(ui_language()) { set_ui_language(l); }
    ~LanguageScope() { set_ui_language(saved_); }

private:
    UiLanguage saved_;
};

Account account() {
    Account a;
    a.id = "acc-1";
    a.email = "Me@Example.org";
    a.display_name = "Travail";
    return a;
}

// Without a message_id argument the field stays unset rather than becoming an empty string, which
// is how the grouping test gets a mail that can only be identified by folder and uid.
EmailSummary mail(std::uint32_t uid, std::string subject, std::string message_id = {}) {
    EmailSummary s;
    s.uid = uid;
    s.folder = "INBOX";
    s.subject = std::move(subject);
    if (!message_id.empty()) s.message_id = std::move(message_id);
    s.from_name = "Alice";
    s.from_addr = "alice@example.com";
    return s;
}

TEST(NoticeSubject, RemovesReplyAndForwardPrefixesKeepingTheFirstTag) {
    std::string many;
    // Prefix removal stops after 20 rounds: of these 25 prefixes, five are left in the last case.
    for (int i = 0; i < 25; ++i) many += "Re: ";
    many += "x";
    // Letter case counts per prefix: "re:" and "fwd:" are removed, while "aw:", "r:" and "ré:"
    // stay although "AW:", "R:" and "Ré:" go. A counter needs a number and its closing bracket, so
    // "Re[]:" and "Re[2" are left alone. Tags behind a removed prefix go with it: "[a] Re: [b] Re:
    // Lunch" keeps only "[a]".
    const std::pair<std::string, std::string> cases[] = {
        {"Re: Re: Lunch", "Lunch"},
        {"RE[2]: Lunch", "Lunch"},
        {"Re (3) : Lunch", "Lunch"},
        {"Re^2: Lunch", "Lunch"},
        {"AW: WG: Lunch", "Lunch"},
        {"re: Lunch", "Lunch"},
        {"fwd: Lunch", "Lunch"},
        {"aw: Lunch", "aw: Lunch"},
        {"ré: Lunch", "ré: Lunch"},
        {"Ré: Lunch", "Lunch"},
        {"Note: Lunch", "Note: Lunch"},
        {"R: Lunch", "Lunch"},
        {"I: Lunch", "Lunch"},
        {"r: Lunch", "r: Lunch"},
        {"回复：你好", "你好"},
        {"Ответ: x", "x"},
        {"ответ: x", "x"},
        {"Re[]: Lunch", "Re[]: Lunch"},
        {"Re[2 Lunch", "Re[2 Lunch"},
        {"[team] Re: Lunch", "[team] Lunch"},
        {"[team] Lunch", "[team] Lunch"},
        {"[a] Re: [b] Re: Lunch", "[a] Lunch"},
        {"Re:", ""},
        {"[team] Re:", "[team]"},
        {"Re Lunch", "Re Lunch"},
        {"Abcdefghijklm: Lunch", "Abcdefghijklm: Lunch"},
        {many, "Re: Re: Re: Re: Re: x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(notice_subject(in), out) << in;
}

TEST(NoticeId, IsStableAndWithinRange) {
    // Reference values of SHA-256("acc-1\n" + key), first 4 bytes, top bits cleared, plus one.
    EXPECT_EQ(notice_id("acc-1", "root@x"), 309441483u);
    // The length is given because the key starts with a NUL byte; built from the bare literal, the
    // view would end there and be empty.
    EXPECT_EQ(notice_id("acc-1", std::string_view("\0r\xC3\xA9sum\xC3\xA9", 9)), 536307063u);
    EXPECT_EQ(new_mail_notice_text(account(), "INBOX", 3).notice_id, 396301175u);
    for (const char* key : {"", "a", "zzz", "uid:INBOX:1"}) {
        auto id = notice_id("x", key);
        EXPECT_GE(id, 1u);
        // Thirty bits plus one give 1 to 2^30, so an id is never 0, even for the empty key.
        EXPECT_LE(id, 1u << 30);
    }
}

TEST(NoticeGrouping, OneNoticePerConversationInOrderOfFirstAppearance) {
    LanguageScope en(UiLanguage::English);
    auto root = mail(10, "Lunch", "<Root@x>");
    auto reply = mail(12, "Re: Lunch", "<r1@x>");
    // The blank entry is passed over, and "root@X" must match the root's "Root@x" without regard
    // to case.
    reply.references = {"  ", "<root@X>"};
    auto reply2 = mail(14, "RE: Lunch", "<r2@x>");
    // This reply has no references, so in_reply_to alone has to tie it to the conversation.
    reply2.in_reply_to = "<ROOT@x>";
    auto other = mail(11, "Other", "<o@x>");
    auto seen = mail(13, "Seen", "<s@x>");
    seen.seen = true;
    auto receipt = mail(15, "Read: Lunch", "<rc@x>");
    receipt.kind = "receipt";
    auto muted = mail(16, "Muted", "<m@x>");
    auto bare = mail(17, "No id");

    // Of the eight mails, the seen one, the receipt and the one the callback reports as muted are
    // dropped. The newest Lunch mail comes first in the input, so Lunch leads the groups, yet its
    // lines must come out by uid: 10, 12, 14.
    auto groups = group_new_mail_by_thread(
        account(), "INBOX", {reply2, other, root, seen, receipt, muted, reply, bare},
        [](const EmailSummary& s) { return s.message_id == "<m@x>"; });
    ASSERT_EQ(groups.size(), 3u);

    const NoticeGroup& lunch = groups[0];
    EXPECT_EQ(lunch.title, "Lunch");
    ASSERT_EQ(lunch.lines.size(), 3u);
    EXPECT_EQ(lunch.lines[0].uid, 10u);
    EXPECT_EQ(lunch.lines[2].uid, 14u);
    EXPECT_EQ(lunch.open, (NoticeOpen{"acc-1", "INBOX", 14u}));
    EXPECT_EQ(lunch.notice_id, notice_id("acc-1", "root@x"));
    EXPECT_EQ(lunch.account_label, "Travail");
    EXPECT_EQ(notice_text(lunch).title, "Lunch · 3 messages");

    EXPECT_EQ(groups[1].title, "Other");
    // A mail without a message id forms a conversation of its own, keyed by folder and uid.
    EXPECT_EQ(groups[2].notice_id, notice_id("acc-1", "uid:INBOX:17"));
    EXPECT_EQ(groups[0].summary_id, groups[2].summary_id);
    ASSERT_TRUE(lunch.reply);
    EXPECT_EQ(lunch.reply->subject, "Re: Lunch");
    EXPECT_EQ(lunch.reply->uid, 14u);
}

TEST(NoticeGrouping, TitleAndReplyTargetSkipUnusableMessages) {
    // Both mails share the conversation p@x, but neither can be answered, and the empty subject of
    // the second must not become the title.
    auto first = mail(1, "Re: Plans", "<p@x>");
    first.from_addr = "no-at-sign";
    auto own = mail(2, "", "<q@x>");
    own.references = {"<p@x>"};
    own.from_addr = "me@example.ORG";
    auto g = group_new_mail_by_thread(account(), "INBOX", {first, own}, {});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].title, "Plans");
    EXPECT_FALSE(g[0].reply);  // own address (any case) and an address without "@" are skipped
}

TEST(NoticeLines, SenderAndTextFallBacks) {
    LanguageScope de(UiLanguage::German);
    auto m = mail(5, "Betreff");
    m.from_name = "  ";
    // The run of blanks shrinks to one space, then the text is cut at 160 characters: 150 + 1 + 9,
    // followed by the ellipsis.
    m.snippet = std::string(150, 'a') + "  \n\t " + std::string(60, 'b');
    NoticeLine l = notice_line(m);
    EXPECT_EQ(l.sender, "alice@example.com");
    EXPECT_EQ(l.text, std::string(150, 'a') + " " + std::string(9, 'b') + "\xE2\x80\xA6");

    // Collapsed, this is 161 characters; the cut at 160 falls right behind the space.
    m.snippet = std::string(159, 'c') + "   d";
    EXPECT_EQ(notice_line(m).text, std::string(159, 'c') + "\xE2\x80\xA6");  // trailing blank removed before "…"

    // A snippet of blanks counts as none, so the subject steps in, and once that is blank too, the
    // translated placeholder.
    m.snippet = " \n ";
    m.from_name.reset();
    m.from_addr.reset();
    EXPECT_EQ(notice_line(m).text, "Betreff");
    EXPECT_EQ(notice_line(m).sender, "Unbekannter Absender");
    m.subject = " ";
    EXPECT_EQ(notice_line(m).text, "(kein Betreff)");
}

TEST(NoticeMerge, ReplacesSameUidSortsAndKeepsTheNewest) {
    auto line = [](std::uint32_t uid, std::string text) { return NoticeLine{"s", std::move(text), 0, uid}; };
    std::vector<NoticeLine> prev = {line(1, "a"), line(2, "b"), line(4, "d")};
    // The union is 1, 2, 3, 4 with the new text for 2; the limit of 3 then drops the lowest uid,
    // 1.
    auto merged = merge_notice_lines(prev, {line(3, "c"), line(2, "B")}, 3);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0], line(2, "B"));
    EXPECT_EQ(merged[1], line(3, "c"));
    EXPECT_EQ(merged[2], line(4, "d"));
}

TEST(NoticeText, TitleAndBodyPerLineCountAndLanguage) {
    NoticeGroup g;
    g.title = "Lunch";
    g.account_label = "Travail";
    {
        LanguageScope fr(UiLanguage::French);
        EXPECT_EQ(notice_text(g), (NoticeText{"Lunch", "Travail"}));
    }
    // With a single line the sender takes the title and the conversation moves into the body. The
    // line's text equals the conversation title once "Re: " is removed, so it isn't shown twice.
    g.lines = {{"Alice", "Re: Lunch", 0, 1}};
    EXPECT_EQ(notice_text(g), (NoticeText{"Alice", "Lunch\nTravail"}));
    g.lines[0].text = "See you at noon";
    EXPECT_EQ(notice_text(g), (NoticeText{"Alice", "Lunch\nSee you at noon\nTravail"}));

    for (std::uint32_t uid = 2; uid <= 7; ++uid) g.lines.push_back({"Bob", "line " + std::to_string(uid), 0, uid});
    // Merging into an empty list applies the limit alone: seven lines become six, uid 1 from Alice
    // falls out, and the body shows the last three.
    g.lines = merge_notice_lines({}, g.lines, kNoticeLineLimit);
    const std::string body = "Bob : line 5\nBob : line 6\nBob : line 7\nTravail";
    for (auto [lang, title] : {std::pair{UiLanguage::French, "Lunch · 6 messages"},
                               std::pair{UiLanguage::English, "Lunch · 6 messages"},
                               std::pair{UiLanguage::German, "Lunch · 6 Nachrichten"}}) {
        LanguageScope scope(lang);
        EXPECT_EQ(notice_text(g), (NoticeText{title, body}));
    }
}

TEST(NoticeCountOnly, TextsPerLanguage) {
    const struct { UiLanguage lang; std::uint64_t n; const char* title; } cases[] = {
        {UiLanguage::French, 1, "Nouveau message"},       {UiLanguage::English, 1, "New message"},
        {UiLanguage::German, 1, "Neue Nachricht"},        {UiLanguage::French, 4, "4 nouveaux messages"},
        {UiLanguage::English, 4, "4 new messages"},       {UiLanguage::German, 4, "4 neue Nachrichten"},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.lang);
        NoticeGroup g = new_mail_notice_text(account(), "INBOX", c.n);
        EXPECT_EQ(notice_text(g), (NoticeText{c.title, "Travail"}));
        // Only a number of mails is known here, so there is no single mail to open or to answer.
        EXPECT_FALSE(g.open.uid);
        EXPECT_FALSE(g.reply);
    }
}

}  // namespace
}  // namespace velta::mail
