/*
 * Feeds literal Authentication-Results values to the parser and compares the verdicts, the server
 * id and the DMARC From domain it returns. Lower-level checks pin the tokeniser's quoting and
 * offsets and the domain normaliser. A value that cannot be tokenised still yields a result, with
 * DMARC set to fail, rather than an empty one.
 */
#include "message/auth_results.h"

#include <gtest/gtest.h>

namespace velta::search {
namespace {

AuthResults malformed(std::optional<std::string> id) {
    AuthResults r;
    r.authserv_id = std::move(id);
    r.dmarc = "fail";
    return r;
}

TEST(AuthResults, ParsesResultsAndPicksWords) {
    auto r = parse_authentication_results(
        "MX.Example.COM 1; SPF = Pass smtp.mailfrom=a@x.org; DKIM/1=fail header.d=x.org; dkim=pass; "
        "dmarc=pass (p=none) header.from=X.org.; arc=neutral; arc=policy");
    EXPECT_EQ(r.authserv_id, "mx.example.com");
    EXPECT_EQ(r.spf, "pass");
    EXPECT_EQ(r.dkim, "pass");
    EXPECT_EQ(r.dmarc, "pass");
    EXPECT_EQ(r.arc, "policy");  // equal codes: the later one
    EXPECT_EQ(r.dmarc_from, "x.org");

    // A pass followed by a fail gives fail here, whereas the DKIM pair above, fail then pass,
    // gives pass.
    r = parse_authentication_results("mx; dmarc=pass header.from=a.org; dmarc=fail header.from=a.org");
    EXPECT_EQ(r.dmarc, "fail");
    EXPECT_EQ(r.dmarc_from, "a.org");
    // Passes that name different From domains leave no domain, since neither can be chosen.
    r = parse_authentication_results("mx; dmarc=pass header.from=a.org; dmarc=pass header.from=b.org");
    EXPECT_FALSE(r.dmarc_from);
    r = parse_authentication_results("mx; dmarc=pass");
    EXPECT_FALSE(r.dmarc_from);
}

TEST(AuthResults, SpfMailfromFilter) {
    auto r = parse_authentication_results("mx; spf=fail smtp.helo=h; spf=pass smtp.mailfrom=a@b");
    EXPECT_EQ(r.spf, "pass");
    // With no smtp.mailfrom on either result, the helo ones still count.
    r = parse_authentication_results("mx; spf=pass smtp.helo=h; spf=softfail smtp.helo=i");
    EXPECT_EQ(r.spf, "softfail");
    r = parse_authentication_results("spf=pass smtp.mailfrom=a@b");
    EXPECT_FALSE(r.authserv_id);  // starts with a resinfo
    EXPECT_EQ(r.spf, "pass");
}

TEST(AuthResults, MalformedValues) {
    // In the first case the quote inside the comment does not shield the parenthesis: the comment
    // ends there, and the next quote opens a string that never closes.
    const std::pair<std::string_view, AuthResults> cases[] = {
        {"mx (comment \")\" here); dmarc=pass", malformed("mx")},
        {"mx ) dmarc=pass", malformed("mx")},
        {"mx \\ dmarc=pass", malformed("mx")},
        {"mx (unclosed; dmarc=pass", malformed("mx")},
        {"mx \"unclosed; dmarc=pass", malformed("mx")},
        {"  a=b (", malformed(std::nullopt)},
    };
    // Whole structs are compared, so a stray verdict in another field fails too.
    for (const auto& [v, want] : cases) EXPECT_EQ(parse_authentication_results(v), want) << v;
    // The same parenthesis escaped parses normally.
    auto ok = parse_authentication_results("mx (comment \"\\)\" here); dmarc=pass");
    EXPECT_EQ(ok.dmarc, "pass");
    EXPECT_EQ(ok.authserv_id, "mx");
}

TEST(AuthResults, Tokeniser) {
    auto t = tokenize_auth_results("a=\"x;y\" b", false);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 2u);
    // The last field is the offset of the equals sign: 1 in a=x;y. A Word also carries 0, so only
    // the kind tells it from =v below.
    EXPECT_EQ((*t)[0], (AuthToken{AuthToken::Kind::NameValue, "a=x;y", 1}));
    EXPECT_EQ((*t)[1], (AuthToken{AuthToken::Kind::Word, "b", 0}));
    t = tokenize_auth_results("=v;", false);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)[0], (AuthToken{AuthToken::Kind::NameValue, "=v", 0}));
    EXPECT_EQ((*t)[1].kind, AuthToken::Kind::Separator);
    EXPECT_FALSE(tokenize_auth_results("a\\", false));
    EXPECT_EQ(normalize_domain("Bücher.Example.."), "xn--bcher-kva.example");
    EXPECT_FALSE(normalize_domain("  "));
}

}  // namespace
}  // namespace velta::search
