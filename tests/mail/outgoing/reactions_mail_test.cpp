// The reaction mail: which texts are emoji, how a received line splits into
// emoji, what the built mail says, and the reaction read back from it.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/mime/parsed_message.h"
#include "mail/outgoing/reactions_mail.h"

namespace velta::mail {
namespace {

// Each of these constants has to count as one token although it is several bytes long. kKeycap
// even begins with a plain digit, and kThumbTone begins with all of kThumb, so a splitter may not
// stop at the first character that looks complete.
const std::string kThumb = "\xF0\x9F\x91\x8D";
const std::string kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlagFr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kKeycap = "1\xEF\xB8\x8F\xE2\x83\xA3";
// Built from kThumb, so it has to stay below it: objects at namespace scope in one source file are
// initialized in the order of their definitions.
const std::string kThumbTone = kThumb + "\xF0\x9F\x8F\xBD";

TEST(ReactionTokens, EmojiTokensAndSplitting) {
    for (const auto& ok : {kThumb, kHeart, kFamily, kFlagFr, kKeycap, kThumbTone, std::string("\xC2\xA9")})
        EXPECT_TRUE(is_emoji_token(ok)) << ok;
    EXPECT_FALSE(is_emoji_token("a"));
    EXPECT_FALSE(is_emoji_token(""));
    // One emoji character and 16 letters make 17 characters, or 20 bytes. It starts like a token,
    // but that is not enough to be accepted.
    std::string long_one = kThumb;
    for (int i = 0; i < 16; ++i) long_one += "a";
    EXPECT_FALSE(is_emoji_token(long_one)) << "17 characters";

    // Tokens need no separator between them: the second row runs three emoji together and must
    // give three tokens, while the white space in the other rows is dropped.
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
    } cases[] = {
        {kThumb + " " + kHeart, {kThumb, kHeart}},
        {kFamily + kFlagFr + kKeycap, {kFamily, kFlagFr, kKeycap}},
        {kFlagFr + "\xF0\x9F\x87\xAB", {kFlagFr, "\xF0\x9F\x87\xAB"}},  // a third indicator starts anew
        {kThumbTone + "\xE2\x80\x83" + kThumb, {kThumbTone, kThumb}},  // Unicode white space
    };
    for (const auto& c : cases) EXPECT_EQ(split_emoji_tokens(c.line), c.tokens) << c.line;
}

// The message being reacted to, with something to clean up in most fields: blanks around the
// address, an id without angle brackets, a reference containing a line break, and a body with
// quoted, empty and indented lines.
EmailDetail target() {
    EmailDetail d;
    d.from = EmailAddress{std::optional<std::string>("Ann"), " ann@example.test "};
    d.message_id = "orig@example.test";
    d.subject = "Plan";
    d.references = {"<root@example.test>", "bad\r\nid@x"};
    d.body_text = "First line\n> quoted\n\n  second line  \n";
    return d;
}

Account me() {
    Account a;
    a.email = "me@example.test";
    // The non-ASCII letter forces the name in the From header into an encoded word, which the
    // build test checks.
    a.display_name = "Zoë";
    return a;
}

// Returns the content of the first text part that is, or is not, marked as a reaction. A part
// without any disposition counts as not marked, which is how the readable fallback text is found.
// If nothing matches, the result is empty.
std::string decoded_part(const ParsedMessage& m, bool reaction) {
    for (const auto& p : m.parts)
        if (p.kind == BodyKind::Text && (p.disposition && p.disposition->type == "reaction") == reaction)
            return p.content;
    return {};
}

TEST(ReactionMail, BuiltMailReadsBackAsTheReaction) {
    set_ui_language(UiLanguage::English);
    // The second number is the zone offset in minutes: 1797492000 is 07:20 UTC on 17 December
    // 2026, so an offset of 60 must be printed as 08:20:00 +0100.
    auto built = build_reaction_mail(me(), target(), {kThumb, kFlagFr}, LocalTime{1797492000, 60});
    ASSERT_TRUE(built.ok()) << built.error().text();
    // The blanks around the address in target() are trimmed.
    EXPECT_EQ(built->to, "ann@example.test");
    EXPECT_NE(built->message_id.find("@example.test>"), std::string::npos);
    const std::string& raw = built->raw;
    EXPECT_EQ(raw.rfind("From: =?UTF-8?B?", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\nTo: <ann@example.test>\r\nSubject: Re: Plan\r\n"), std::string::npos);
    EXPECT_NE(raw.find("\r\nDate: Thu, 17 Dec 2026 08:20:00 +0100\r\n"), std::string::npos) << raw;
    // The reference with the line break is dropped, and the id of the message reacted to is added
    // at the end, in the angle brackets it lacked. Each further id stands on a folded line.
    EXPECT_NE(raw.find("\r\nIn-Reply-To: <orig@example.test>\r\nReferences: <root@example.test>\r\n <orig@example.test>\r\n"),
              std::string::npos);
    auto parsed = parse_message(raw);
    ASSERT_TRUE(parsed);
    auto reaction = reaction_emoji_from_body(*parsed);
    ASSERT_TRUE(reaction);
    EXPECT_EQ(reaction->emoji, (std::vector<std::string>{kThumb, kFlagFr}));
    // Reading back removes the angle brackets again, so the target equals the message_id of the
    // original detail.
    EXPECT_EQ(reaction->target, std::optional<std::string>("orig@example.test"));
    // Quoted lines and blanks are dropped from the quote.
    EXPECT_EQ(decoded_part(*parsed, false),
              kThumb + " " + kFlagFr + "\r\n\r\nin reaction to: \xE2\x80\x9C" "First line second line\xE2\x80\x9D\r\n");
}

TEST(ReactionMail, SubjectsQuotesAndRefusals) {
    set_ui_language(UiLanguage::English);
    // Builds a reaction to a message with the given subject and returns the Subject value as
    // written. The 9 is the length of "Subject: ", and the value runs to the next CRLF.
    auto subject_of = [](std::optional<std::string> subject) {
        EmailDetail d = target();
        d.subject = std::move(subject);
        auto built = build_reaction_mail(me(), d, {kThumb}, LocalTime{});
        EXPECT_TRUE(built.ok());
        const auto at = built->raw.find("Subject: ") + 9;
        return built->raw.substr(at, built->raw.find("\r\n", at) - at);
    };
    // "AW:" already counts as a reply prefix, so nothing is added. "Fwd:" does not and gets "Re: "
    // in front, and a missing subject leaves just the prefix.
    EXPECT_EQ(subject_of("AW: Termin"), "AW: Termin");
    EXPECT_EQ(subject_of("Fwd: Plan"), "Re: Fwd: Plan");
    EXPECT_EQ(subject_of(std::nullopt), "Re: ");

    EmailDetail quoted_only = target();
    // With only quoted lines nothing is left to quote, so the text consists of the emoji alone,
    // without the "in reaction to" line.
    quoted_only.body_text = "> a\n>b\n";
    auto plain = build_reaction_mail(me(), quoted_only, {kThumb}, LocalTime{});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(decoded_part(*parse_message(plain->raw), false), kThumb + "\r\n");
    EmailDetail long_body = target();
    // Of the 200 characters, 120 are kept, and the cut is marked before the closing quotation
    // mark.
    long_body.body_text = std::string(200, 'x');
    auto cut = build_reaction_mail(me(), long_body, {kThumb}, LocalTime{});
    ASSERT_TRUE(cut.ok());
    EXPECT_NE(decoded_part(*parse_message(cut->raw), false).find(std::string(120, 'x') + "\xE2\x80\xA6\xE2\x80\x9D"),
              std::string::npos);

    // Each row spoils one input and leaves the others valid, so the error text shows which check
    // refused it.
    struct Refusal {
        const char* what;
        std::vector<std::string> emoji;
        EmailDetail detail;
        std::string text;
    };
    EmailDetail no_id = target();
    no_id.message_id.reset();
    EmailDetail spaced_id = target();
    // An id containing a space is treated like a missing one and gives the same error, since it
    // could not be written as a single reference.
    spaced_id.message_id = "a b@x";
    EmailDetail no_at = target();
    no_at.from->addr = "ann.example.test";
    const std::vector<Refusal> refusals = {
        {"six emoji", {kThumb, kThumb, kThumb, kThumb, kThumb, kHeart}, target(), "invalid: invalid reaction"},
        {"a letter", {"a"}, target(), "invalid: invalid reaction"},
        {"no emoji", {}, target(), "invalid: invalid reaction"},
        {"no Message-ID", {kThumb}, no_id, "invalid: message without an ID: cannot react"},
        {"spaced Message-ID", {kThumb}, spaced_id, "invalid: message without an ID: cannot react"},
        {"sender without at sign", {kThumb}, no_at, "invalid: unreadable sender"},
    };
    for (const auto& r : refusals) {
        auto built = build_reaction_mail(me(), r.detail, r.emoji, LocalTime{});
        ASSERT_FALSE(built.ok()) << r.what;
        EXPECT_EQ(built.error().text(), r.text) << r.what;
    }
}

TEST(ReactionMail, ReceivedBodiesThatAreNoReaction) {
    // Wraps the body in a multipart message whose only part is marked as a reaction. The
    // disposition is spelled with a capital R, so recognition must not depend on case.
    auto reaction_in = [](const std::string& body) {
        const std::string raw = "From: a@x\r\nIn-Reply-To: <t@x>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                                "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Disposition: Reaction\r\n\r\n" + body + "\r\n--b--\r\n";
        auto parsed = parse_message(raw);
        return parsed ? reaction_emoji_from_body(*parsed) : std::nullopt;
    };
    // A leading empty line and indentation are skipped. This case also shows that the wrapper
    // itself parses, so the refusals below come from the body and not from a parse failure.
    ASSERT_TRUE(reaction_in("\r\n  " + kThumb + " " + kHeart + "\r\n"));
    EXPECT_EQ(reaction_in(kThumb + " " + kHeart)->emoji, (std::vector<std::string>{kThumb, kHeart}));
    // A single ordinary word rejects the first line, and the valid emoji on the second line does
    // not rescue it.
    EXPECT_FALSE(reaction_in(kThumb + " ok\r\n" + kThumb)) << "a word, and later lines are never read";
    // The limit on the number of emoji holds for received mail as well, even when they are run
    // together without blanks.
    EXPECT_FALSE(reaction_in(kThumb + kThumb + kThumb + kThumb + kThumb + kThumb)) << "six emoji";
    // An ordinary mail consisting of a lone emoji is no reaction, because no part of it carries
    // the reaction disposition.
    auto plain = parse_message("From: a@x\r\n\r\n" + kThumb + "\r\n");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(reaction_emoji_from_body(*plain));
}

}  // namespace
}  // namespace velta::mail
