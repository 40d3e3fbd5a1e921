// The locally computed pieces of a sign-in: the PKCE pair and state, the
// authorization URL, the reading of the redirect and of the id_token.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "oauth/authorize_url.h"
#include "oauth/id_token.h"
#include "oauth/pkce.h"
#include "oauth/redirect_query.h"
#include "oauth/redirect_wait.h"
#include "core/random.h"
#include "core/base64.h"
#include "support/fake_sign_in_provider.h"

namespace velta::oauth {
namespace {

// Adapts fill_random to the RandomFill parameter that generate_pkce and generate_state take, which
// is also where the first test plugs in a source that fails.
RandomFill system_random() {
    return [](std::span<std::uint8_t> out) { return velta::fill_random(out); };
}

// The padding sign '=' fails here just as '+' and '/' do, so a pass also means unpadded. An empty
// string passes, which is why the callers check the length as well. The cast matters because
// isalnum is undefined for a negative char.
bool base64url_only(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

TEST(Pkce, RfcVectorLengthsAlphabetAndAFailingRandomSource) {
    // RFC 7636, appendix B.
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The output is random, so one round could miss a stray '+' or '/' by luck; twenty rounds make
    // that unlikely.
    for (int i = 0; i < 20; ++i) {
        auto pair = generate_pkce(system_random());
        ASSERT_TRUE(pair.ok());
        // 43 unpadded characters are what 32 bytes take: 256 bits in groups of six give 42 full
        // characters and one partial. The challenge has the same length because a SHA-256 digest
        // is also 32 bytes.
        EXPECT_EQ(pair->verifier.size(), 43u);
        EXPECT_EQ(pair->challenge.size(), 43u);
        EXPECT_TRUE(base64url_only(pair->verifier) && base64url_only(pair->challenge)) << pair->verifier;
        EXPECT_EQ(pair->challenge, s256_challenge(pair->verifier));
        auto state = generate_state(system_random());
        ASSERT_TRUE(state.ok());
        // 22 characters carry 16 bytes: 128 bits are 21 full groups of six and one partial.
        EXPECT_EQ(state->size(), 22u);
        EXPECT_TRUE(base64url_only(*state)) << *state;
    }
    // The bytes are picked to hit both characters in which base64url differs from plain base64: fb
    // ff 00 splits into the six-bit values 62, 63, 60 and 0, which are '-', '_', '8' and 'A'.
    const std::uint8_t zeros[3] = {0xfb, 0xff, 0x00};
    EXPECT_EQ(base64url_nopad_encode(zeros), "-_8A");

    // Both generators must hand the source's error on unchanged instead of encoding a buffer that
    // was never filled.
    RandomFill broken = [](std::span<std::uint8_t>) -> Result<> { return AppError::io("getrandom: no entropy"); };
    EXPECT_EQ(generate_pkce(broken).error().text(), "I/O: getrandom: no entropy");
    EXPECT_EQ(generate_state(broken).error().text(), "I/O: getrandom: no entropy");
}

// The space and the slash in the client id and the spaces in the scope are there to exercise the
// form encoding. The two extras have to come out in the order given here.
OAuthProviderConfig config() {
    OAuthProviderConfig c;
    c.provider = "google";
    c.client_id = "client id/1";
    c.authorize_url = "https://accounts.example/o/oauth2/v2/auth";
    c.scope = "openid email profile";
    c.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
    return c;
}

TEST(AuthorizeUrl, ParametersInOrderFormEncodedThenTheExtrasInTableOrder) {
    set_ui_language(UiLanguage::English);
    // Form encoding differs from plain percent encoding in two places seen here: a space becomes
    // '+', and '~' becomes %7E, while '-', '_' and '.' stay as they are.
    auto url = build_authorize_url(config(), "http://localhost:49152", "chal-lenge_1", "st.ate~");
    ASSERT_TRUE(url.ok()) << url.error().text();
    EXPECT_EQ(*url,
              "https://accounts.example/o/oauth2/v2/auth?client_id=client+id%2F1"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A49152&response_type=code&scope=openid+email+profile"
              "&code_challenge=chal-lenge_1&code_challenge_method=S256&state=st.ate%7E"
              "&access_type=offline&prompt=consent");

    // The optional hint goes between the state and the extras, and the call above shows that
    // without it no empty login_hint is sent. The letter ä is encoded as its two UTF-8 bytes, C3
    // A4.
    auto hinted = build_authorize_url(config(), "http://127.0.0.1:1", "c", "s", "ä@x");
    ASSERT_TRUE(hinted.ok());
    EXPECT_NE(hinted->find("&state=s&login_hint=%C3%A4%40x&access_type=offline"), std::string::npos) << *hinted;

    // An authorization URL that already has a query must be continued with '&'; a second '?' would
    // become part of the tenant value.
    OAuthProviderConfig with_query = config();
    with_query.authorize_url = "https://accounts.example/auth?tenant=common";
    with_query.extra_params.clear();
    auto joined = build_authorize_url(with_query, "http://127.0.0.1:1", "c", "s");
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(joined->rfind("https://accounts.example/auth?tenant=common&client_id=", 0), 0u) << *joined;

    OAuthProviderConfig broken = config();
    broken.authorize_url = "not a url";
    auto refused = build_authorize_url(broken, "http://127.0.0.1:1", "c", "s");
    ASSERT_FALSE(refused.ok());
    // Just the start is compared, since what follows the colon is the detail of the parse failure.
    EXPECT_EQ(refused.error().text().rfind("invalid authorization URL: ", 0), 0u) << refused.error().text();
    // The language is read when the error is built, so the same broken configuration gives another
    // text after each switch.
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(build_authorize_url(broken, "x", "c", "s").error().text().rfind("ungültige Autorisierungs-URL: ", 0), 0u);
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(build_authorize_url(broken, "x", "c", "s").error().text().rfind("URL d'autorisation invalide: ", 0), 0u);
}

TEST(RedirectQuery, TargetsAreReadAsFormPairsAndJudgedByTheirState) {
    // A repeated key keeps its last value, so "state=wrong" followed by "state=S" counts as S.
    // Both '+' and %20 give a space, a byte that is not UTF-8 becomes U+FFFD, a malformed escape
    // such as %zz stays as written, a lone name gets an empty value, empty pairs are skipped and a
    // fragment is cut off. A redirect is expected when its state equals "S" exactly and it has a
    // code or an error.
    const struct {
        std::string target;
        RedirectParams params;
        bool expected;  // with the state "S"
    } cases[] = {
        {"/?code=abc&state=S", {{"code", "abc"}, {"state", "S"}}, true},
        {"?code=abc&state=S", {{"code", "abc"}, {"state", "S"}}, true},
        {"/?state=wrong&code=abc&state=S", {{"code", "abc"}, {"state", "S"}}, true},
        {"/?state=S&error=access_denied", {{"error", "access_denied"}, {"state", "S"}}, true},
        {"/?state=S", {{"state", "S"}}, false},
        {"/?state=T&code=abc", {{"code", "abc"}, {"state", "T"}}, false},
        {"/?state=SS&code=abc", {{"code", "abc"}, {"state", "SS"}}, false},
        {"/favicon.ico", {}, false},
        {"/", {}, false},
        {"/?a+b=c%20d&e=%C3%A9&bad=%FF&lone", {{"a b", "c d"}, {"bad", "\xEF\xBF\xBD"}, {"e", "\xC3\xA9"}, {"lone", ""}},
         false},
        {"/?code=x#state=S", {{"code", "x"}}, false},
        {"/?x=1&&y=%zz", {{"x", "1"}, {"y", "%zz"}}, false},
    };
    for (const auto& c : cases) {
        const RedirectParams got = parse_redirect_query(c.target);
        EXPECT_EQ(got, c.params) << c.target;
        EXPECT_EQ(is_expected_redirect(got, "S"), c.expected) << c.target;
    }
    // The target is the second word of the request line. A line without one gives "/", which has
    // no parameters and so cannot pass for the expected redirect.
    EXPECT_EQ(request_target("GET /?code=1&state=S HTTP/1.1\r\nHost: x\r\n\r\n"), "/?code=1&state=S");
    EXPECT_EQ(request_target("GET"), "/");
    EXPECT_EQ(request_target(""), "/");
    // A tab or a run of spaces separates words as well as a single space does.
    EXPECT_EQ(request_target("GET\t/a  HTTP/1.1"), "/a");
}

TEST(RedirectQuery, CodeFromRedirectChecksStateThenErrorThenCode) {
    set_ui_language(UiLanguage::English);
    // The state is judged first, so a foreign state hides even an error parameter. An error then
    // wins over a code that came with it, and "Access_Denied" shows that an error value is not
    // always echoed: this one is replaced by unknown_error. An empty code still counts as present.
    // For Microsoft, invalid_grant gets a text of its own.
    const struct {
        std::string provider;
        RedirectParams params;
        std::string outcome;  // "code:…" or the error text
    } cases[] = {
        {"google", {{"state", "S"}, {"code", "c1"}}, "code:c1"},
        {"google", {{"state", "S"}, {"code", ""}}, "code:"},
        {"google", {{"state", "S"}, {"code", "c1"}, {"error", "access_denied"}}, "authorization denied: access_denied"},
        {"google", {{"state", "S"}, {"error", "Access_Denied"}}, "authorization denied: unknown_error"},
        {"google", {{"state", "S"}}, "authorization code missing"},
        {"google", {{"state", "X"}, {"error", "access_denied"}}, "invalid OAuth response (state)"},
        {"google", {{"code", "c1"}}, "invalid OAuth response (state)"},
        {"microsoft", {{"state", "S"}, {"error", "invalid_grant"}},
         "Microsoft authorization expired or revoked: please sign in again"},
    };
    for (const auto& c : cases) {
        auto r = code_from_redirect(c.provider, c.params, "S");
        // Code and error are folded into one string, so a success where an error was due shows up
        // as an ordinary mismatch with both texts printed.
        EXPECT_EQ(r.ok() ? "code:" + *r : r.error().text(), c.outcome);
    }
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(code_from_redirect("google", {{"state", "S"}}, "S").error().text(), "code d'autorisation manquant");
    EXPECT_EQ(code_from_redirect("google", {}, "S").error().text(), "réponse OAuth invalide (state)");
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(code_from_redirect("google", {{"state", "S"}}, "S").error().text(), "Autorisierungscode fehlt");
    EXPECT_EQ(code_from_redirect("google", {{"state", "S"}, {"error", "access_denied"}}, "S").error().text(),
              "Autorisierung verweigert: access_denied");
}

// The payload is passed as raw text, so the tests can also wrap JSON that is malformed or not an
// object.
std::string token_with(const std::string& payload) { return test::FakeSignInProvider::jwt(payload); }

TEST(IdToken, ClaimsAreReadOnlyFromAWellFormedPayload) {
    const std::string good = token_with(R"({"email":"A@B.example","n":1})");
    EXPECT_EQ(id_token_claim(good, "email"), "A@B.example");
    EXPECT_EQ(id_token_claim(good, "n"), std::nullopt) << "not a string";
    EXPECT_EQ(id_token_claim(good, "absent"), std::nullopt);
    // Cutting at the last dot leaves the header and payload. The claim is still read, so the
    // signature part is not required for reading it.
    const std::string payload_only = good.substr(0, good.rfind('.'));
    EXPECT_EQ(id_token_claim(payload_only, "email"), "A@B.example") << "no second dot";
    // The payload has 20 characters, whole groups of four, so it needs no padding; the '=' added
    // here is refused even so.
    const std::string padded = good.substr(0, good.find('.') + 1) + "eyJlbWFpbCI6ImFAYiJ9" + "=" + ".sig";
    // Each row breaks one thing in a token that would otherwise be readable. The extra 'f' makes
    // 21 characters, and the six bits left over cannot form a byte. The array row puts the payload
    // of a built token behind the same short header "h" that other rows use.
    const struct {
        std::string token;
        const char* why;
    } broken[] = {
        {"nodots", "no dot"},
        {padded, "padding"},
        {"h.eyJlbWFpbCI6ImFAYiJ9!.s", "stray character"},
        {"h.eyJlbWFpbCI6ImFAYiJ9f.s", "bits beyond the data"},  // 'f' sets low bits
        {"h." + token_with("[1]").substr(token_with("[1]").find('.') + 1), "not an object"},
        {token_with(R"({"email":"a@b"} x)"), "trailing text"},
    };
    for (const auto& b : broken) EXPECT_EQ(id_token_claim(b.token, "email"), std::nullopt) << b.why;
    // The control for the rows above: the same payload and header without the defect are read, so
    // those refusals come from the defect and not from the makeshift header.
    EXPECT_EQ(id_token_claim("h.eyJlbWFpbCI6ImFAYiJ9.s", "email"), "a@b");
}

TEST(IdToken, AddressesPerProviderAndTheUnverifiedAddress) {
    // The two providers are treated differently. Google's address is lowercased, Ü included, but
    // keeps its leading space and needs no '@'. Microsoft's is trimmed as well and must contain
    // '@', or preferred_username is tried under the same rule. An email_verified of false, as
    // boolean or as string, drops the address for both; leaving the claim out does not.
    const struct {
        std::string provider;
        std::string payload;
        std::optional<std::string> address;
    } cases[] = {
        {"google", R"({"email":" Ünïcode@Gmail.COM"})", " ünïcode@gmail.com"},
        {"google", R"({"email":"no-at-sign"})", "no-at-sign"},
        {"google", R"({"email":"a@b","email_verified":false})", std::nullopt},
        {"google", R"({"email":"a@b","email_verified":"false"})", std::nullopt},
        {"google", R"({"email":"a@b","email_verified":true})", "a@b"},
        {"google", R"({"sub":"1"})", std::nullopt},
        {"microsoft", R"({"email":"  Ann@Contoso.COM \t"})", "ann@contoso.com"},
        {"microsoft", R"({"email":"ann","preferred_username":" Ann@Contoso.com"})", "ann@contoso.com"},
        {"microsoft", R"({"email":"ann","preferred_username":"ann"})", std::nullopt},
        {"microsoft", R"({"preferred_username":"x@y","email_verified":false})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(id_token_address(c.provider, token_with(c.payload)), c.address) << c.provider << " " << c.payload;
    // A token reply may lack an id_token altogether, and that must read as no address.
    EXPECT_EQ(id_token_address("google", std::nullopt), std::nullopt);

    EXPECT_EQ(id_token_picture(token_with(R"({"picture":"https://img.example/p.png"})")), "https://img.example/p.png");
    // The scheme is compared exactly: plain http is dropped, and so is an upper-case HTTPS.
    EXPECT_EQ(id_token_picture(token_with(R"({"picture":"http://img.example/p.png"})")), std::nullopt);
    EXPECT_EQ(id_token_picture(token_with(R"({"picture":"HTTPS://img.example/p.png"})")), std::nullopt);
}

}  // namespace
}  // namespace velta::oauth
