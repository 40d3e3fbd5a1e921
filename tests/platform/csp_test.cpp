/*
 * Checks the content security policy from its fixed text to the header sent with a page.
 * policy_for_page takes the configured text, a page and digests, and returns the page with its
 * nonces filled in plus the finished header. The tests parse that header back into ordered
 * directives, so they can compare single sources instead of one long string.
 */
#include <gtest/gtest.h>

#include "platform/context/csp.h"
#include "platform/context/deployment.h"

using namespace velta::platform;

namespace {

std::vector<std::string> sources_of(const CspDirectives& d, std::string_view name) {
    for (const auto& [n, s] : d)
        if (n == name) return s;
    // A missing directive looks like an empty one, so callers check the size before they index.
    return {};
}

}  // namespace

TEST(Csp, ConfiguredTextIsTheFixedDirectiveList) {
    EXPECT_EQ(configured_csp(),
              "default-src 'self' ipc: http://ipc.localhost; "
              "connect-src 'self' ipc: http://ipc.localhost wss://api.tarnwick.eu https://crash.tarnwick.eu "
              "ws://localhost:*; "
              "img-src 'self' data: blob: https:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'unsafe-inline'; "
              "frame-src 'self' data: blob: http://veltalink.localhost https://veltalink.invalid veltalink:");
}

TEST(Csp, DigestIsSha256InBase64WithPadding) {
    CspDigest d = script_digest_of("");
    EXPECT_EQ(d.source, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // 32 hash bytes make 44 base64 characters; with the 7 of sha256- and two quotes that is 53 for
    // any input.
    EXPECT_EQ(d.source.size(), 53u);
    EXPECT_EQ(script_digest_of("console.log(1)\n").source.size(), 53u);
}

TEST(Csp, ServedPageGetsScriptDigestsOnlyInScriptSrc) {
    std::vector<CspDigest> digests = {script_digest_of("a"), script_digest_of("b"), script_digest_of("c"),
                                      script_digest_of("d")};
    std::string page = "<!DOCTYPE html><html></html>";
    ServedPolicy served = policy_for_page(configured_csp(), page, digests);
    EXPECT_EQ(served.page, page);  // no placeholder: the page is unchanged

    CspDirectives configured = parse_csp(configured_csp());
    CspDirectives got = parse_csp(served.header);
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), configured.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, configured[i].first);
        if (got[i].first != "script-src") {
            EXPECT_EQ(got[i].second, configured[i].second) << got[i].first;
        }
    }
    // The configured sources keep their place and the digests follow in the order they were
    // passed.
    std::vector<std::string> expected = {"'self'", "'unsafe-inline'", digests[0].source, digests[1].source,
                                         digests[2].source, digests[3].source};
    EXPECT_EQ(sources_of(got, "script-src"), expected);
}

TEST(Csp, NoncePlaceholdersAreFilledAndListed) {
    std::string page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                       "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>";
    // The policy names neither script-src nor style-src, so both have to be created. The one
    // digest is a style digest and must appear only in the style list.
    ServedPolicy served = policy_for_page("default-src 'none'", page, {style_digest_of("x")});
    EXPECT_EQ(served.page.find("{{"), std::string::npos);
    CspDirectives got = parse_csp(served.header);
    auto script = sources_of(got, "script-src");
    auto style = sources_of(got, "style-src");
    // Missing directives are created and hold 'self' first.
    ASSERT_EQ(script.size(), 2u);
    EXPECT_EQ(script[0], "'self'");
    EXPECT_EQ(script[1].rfind("'nonce-", 0), 0u);
    // Strips the 7 characters of 'nonce- and the closing quote: 'nonce-42' has 10 characters, so
    // substr(7, 2) gives 42. The page must carry the same number, or the browser would not match
    // the script to the policy.
    std::string number = script[1].substr(7, script[1].size() - 8);
    EXPECT_NE(served.page.find("nonce=\"" + number + "\""), std::string::npos);
    ASSERT_EQ(style.size(), 3u);
    EXPECT_EQ(style[0], "'self'");
    EXPECT_EQ(style[2], style_digest_of("x").source);
}

TEST(Csp, ParseTrimsAndSkipsEmptyParts) {
    // Covers repeated spaces, an empty part between two semicolons and a trailing semicolon; none
    // of them survives in the written text.
    CspDirectives d = parse_csp("  img-src  a   b ;; script-src c;");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].first, "img-src");
    EXPECT_EQ(d[0].second, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(write_csp(d), "img-src a b; script-src c");
}
