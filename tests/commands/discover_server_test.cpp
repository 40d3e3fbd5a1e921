/*
 * Runs the discover_server command against a fake HTTP service and checks the request sent, the
 * servers proposed and the trace lines returned. The fixture stores the fake's address as the API
 * base and sets English; a test then chooses a reply with api.reply before it calls discover. When
 * the service brings no configuration, the expected answer is built by fallback(), which guesses
 * hosts from the domain. The interface language is shared by the whole process, so the fixture
 * restores it, and log checks read only what follows a mark. The last test calls the helper
 * functions directly.
 */
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "commands/server_discovery.h"
#include "core/memory_credential_store.h"
#include "core/ui_language.h"
#include "storage/db/settings.h"
#include "support/fake_mail_api.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using testing::AccountFixture;
using testing::ok;
using testing::Reply;
using test::FakeMailApi;

struct DiscoveryFixture : AccountFixture {
    FakeMailApi api;
    UiLanguage saved_language = ui_language();  // the process-wide language is put back for the other tests
    ~DiscoveryFixture() { set_ui_language(saved_language); }
    // The detection's time limit is real time: only the case about the limit
    // sets a short one, against a reply held past it, so that load never
    // turns another case's answer into a time-out.
    explicit DiscoveryFixture(std::chrono::milliseconds limit = std::chrono::seconds(35))
        : AccountFixture(std::make_shared<MemoryCredentialStore>(), limit) {
        // The fake starts after the base class is built, so its address can only be stored here.
        // The added slash checks that joining does not double it: the targets below still begin
        // with a single one.
        EXPECT_TRUE(storage::db_set_setting(*db(), "api_base_url", api.base_url() + "/").ok());
        set_ui_language(UiLanguage::English);
    }
    // The extra text is pasted in right after the input, so it must begin with a comma, as in
    // ,"exhaustive":true.
    Reply discover(const std::string& input, const std::string& extra = "") {
        return answer("discover_server", "{\"input\":" + test::json_string(input) + extra + "}");
    }
};

// Builds the full JSON expected when servers are guessed: imap. and smtp. put before the domain,
// ports 993 and 465. The domain must be passed as the command should output it, trimmed and in
// lower case. The wider flag is true only where a normal search ended with nothing found.
std::string fallback(const std::string& domain, const std::vector<std::string>& trace, bool wider = false) {
    std::string t;
    // The comma goes before each line but the first, so an empty trace gives an empty array.
    for (const auto& line : trace) t += (t.empty() ? "" : ",") + test::json_string(line);
    return R"({"server":{"imapHost":"imap.)" + domain + R"(","imapPort":993,"imapSecurity":"ssl","smtpHost":"smtp.)" +
           domain + R"(","smtpPort":465,"smtpSecurity":"ssl","allowInvalidCerts":false,"protocol":"imap"},)"
           R"("imapFound":false,"smtpFound":false,"trace":[)" + t + R"(],"oauthProvider":null,"source":null,)"
           R"("canSearchWider":)" + (wider ? "true" : "false") + "}";
}

const std::string kManual = "Configuration to enter or check manually";

TEST(DiscoverServer, AFoundConfigurationProposesItsFirstServers) {
    DiscoveryFixture f;
    EXPECT_EQ(f.discover("someone@Example.ORG"),
              ok(R"({"server":{"imapHost":"imap.example.org","imapPort":993,"imapSecurity":"ssl",)"
                 R"("smtpHost":"smtp.example.org","smtpPort":587,"smtpSecurity":"starttls","allowInvalidCerts":false,)"
                 R"("protocol":"imap"},"imapFound":true,"smtpFound":true,"trace":["Configuration provided by the )"
                 R"x(server (source: ispdb)","looked up MX","found in registry"],"oauthProvider":"google",)x"
                 R"("source":"ispdb","canSearchWider":false})"));
    // This is an ASSERT because the next line reads the first request, which must exist.
    ASSERT_EQ(f.api.targets(), std::vector<std::string>{"/v1/autoconfig/Example.ORG"}) << "one request, capitals kept";
    auto req = f.api.requests()[0];
    EXPECT_EQ(req.header("user-agent"), std::optional<std::string>("Corvane/0.2.3"));
    EXPECT_EQ(req.header("accept-language"), std::optional<std::string>("en"));
    // The lookup must go out without credentials.
    EXPECT_EQ(req.header("authorization"), std::nullopt);

    f.api.reply(FakeMailApi::pop3_only());
    Reply pop = f.discover("a@b@pop.example.org", R"(,"exhaustive":true)");
    // A POP3 server is returned in the imapHost and imapPort fields; only protocol tells the two
    // apart.
    EXPECT_NE(pop.json.find(R"("imapHost":"pop.example.org","imapPort":995,"imapSecurity":"ssl",)"), std::string::npos)
        << pop.json;
    EXPECT_NE(pop.json.find(R"("smtpSecurity":"ssl","allowInvalidCerts":false,"protocol":"pop3"})"), std::string::npos)
        << pop.json;  // "plain" reads as ssl, never as no encryption
    EXPECT_EQ(f.api.targets().back(), "/v1/autoconfig/pop.example.org?exhaustive=1");
}

TEST(DiscoverServer, NothingFoundOffersAWiderSearchOnce) {
    DiscoveryFixture f;
    f.api.reply(FakeMailApi::not_found({"no MX", "no registry entry"}));
    // The guessed hosts use the trimmed, lowercased domain, while the request checked next carries
    // it as typed, with its capitals and the trailing blank as %20.
    EXPECT_EQ(f.discover(" x@Mail.Example.org "),
              ok(fallback("mail.example.org",
                          {"Corvane service: no configuration found", kManual, "no MX", "no registry entry"}, true)));
    EXPECT_EQ(f.api.targets().back(), "/v1/autoconfig/Mail.Example.org%20");
    // After an exhaustive search canSearchWider is false, since there is nothing wider left to
    // offer.
    EXPECT_EQ(f.discover("x@mail.example.org", R"(,"exhaustive":true)"),
              ok(fallback("mail.example.org", {"Corvane service: nothing found, even with a wider search", kManual,
                                               "no MX", "no registry entry"})));
    EXPECT_EQ(f.discover("x@mail.example.org", R"(,"exhaustive":null)").json.find("?exhaustive"), std::string::npos);
    // A null exhaustive counts as not given: the request has no query part.
    EXPECT_EQ(f.api.targets().back(), "/v1/autoconfig/mail.example.org");
}

TEST(DiscoverServer, EveryFailureFallsBackWithItsReasonAndALogLine) {
    const struct {
        test::FakeReply reply;
        // It changes the wording for status 429: the normal search says to try later, the extended
        // one says in an hour.
        bool exhaustive;
        std::string label;
        // Rows that leave this out get the fixture's usual 35 seconds. The last row sets 300 ms
        // against a reply held for kPatience.
        std::chrono::milliseconds limit = std::chrono::seconds(35);
    } cases[] = {
        {FakeMailApi::without_smtp(), false, "incomplete server configuration"},
        {FakeMailApi::status(429), false, "too many detections recently, try again later"},
        {FakeMailApi::status(429), true, "too many extended searches recently, try again in an hour"},
        {FakeMailApi::status(503), false, "detection: response 503"},
        {FakeMailApi::no_content(), false, "unreadable detection response: error decoding response body"},
        {FakeMailApi::oversized(300 * 1024), false, "unreadable detection response: response body too large"},
        {FakeMailApi::slow(test::kPatience), false, "detection unavailable: operation timed out", 300ms},
    };
    for (const auto& c : cases) {
        // A new fixture for each row applies that row's limit and starts the request list empty,
        // so the count below covers one call.
        DiscoveryFixture f(c.limit);
        f.api.reply(c.reply);
        auto mark = test::LogCapture::get().mark();
        // The wider flag stays false here: a failure is not the same as nothing found, so no wider
        // search is offered.
        EXPECT_EQ(f.discover("me@example.org", c.exhaustive ? R"(,"exhaustive":true)" : ""),
                  ok(fallback("example.org", {"Corvane service: " + c.label, kManual})))
            << c.label;
        // One request even after a 429, a 503 or a time-out means the command does not retry.
        EXPECT_EQ(f.api.targets().size(), 1u) << c.label;
        // The log prefix is French whatever the interface language, while the reason after it is
        // in the interface language, here English.
        EXPECT_NE(test::LogCapture::get().since(mark).find("détection serveur indisponible : " + c.label),
                  std::string::npos)
            << c.label;
    }
}

TEST(DiscoverServer, TextsInTheThreeLanguages) {
    // The "t" stands for a line sent by the service, which must come through untranslated after
    // the two local ones.
    const struct {
        UiLanguage lang;
        std::vector<std::string> trace;
    } cases[] = {
        {UiLanguage::French, {"Service Corvane : aucune configuration trouvée", "Configuration à saisir ou vérifier à la main", "t"}},
        {UiLanguage::German, {"Corvane-Dienst: keine Konfiguration gefunden", "Konfiguration manuell eingeben oder prüfen", "t"}},
    };
    for (const auto& c : cases) {
        DiscoveryFixture f;
        // This must follow the fixture, whose constructor sets English.
        set_ui_language(c.lang);
        f.api.reply(FakeMailApi::not_found({"t"}));
        EXPECT_EQ(f.discover("me@example.org"), ok(fallback("example.org", c.trace, true)));
        f.api.reply(FakeMailApi::status(503));
        Reply r = f.discover("me@example.org");
        // The choice treats whatever is not French as German, so a new language in the table also
        // needs its own text here and below.
        EXPECT_NE(r.json.find(c.lang == UiLanguage::French ? "détection : réponse 503" : "Erkennung: Antwort 503"),
                  std::string::npos)
            << r.json;
        f.api.reply(FakeMailApi::found());
        r = f.discover("me@example.org");
        EXPECT_NE(r.json.find(c.lang == UiLanguage::French ? "Configuration fournie par le serveur (source : ispdb)"
                                                           : "Vom Server bereitgestellte Konfiguration (Quelle: ispdb)"),
                  std::string::npos)
            << r.json;
    }
}

// Missing input, a number as input and a string as exhaustive are all refused. The empty target
// list shows that the refusal comes before anything is sent.
TEST(DiscoverServer, ArgumentsAreCheckedBeforeAnyRequest) {
    DiscoveryFixture f;
    EXPECT_FALSE(f.answer("discover_server", "{}").ok);
    EXPECT_FALSE(f.answer("discover_server", R"({"input":5})").ok);
    EXPECT_FALSE(f.answer("discover_server", R"({"input":"a@b","exhaustive":"yes"})").ok);
    EXPECT_TRUE(f.api.targets().empty());
}

TEST(Discovery, HelpersOfTheFallbackAndTheIssuer) {
    // An empty domain is not an error: the prefix is simply left alone, giving "imap.".
    EXPECT_EQ(guess_domain_servers("x@", "l").server.imap_host, "imap.");
    // Without an @ the whole input is taken as the domain, then lowercased.
    EXPECT_EQ(guess_domain_servers("Example.ORG", "l").server.smtp_host, "smtp.example.org");
    // Scheme, path, letter case, outer blanks and trailing slashes are ignored, but the host must
    // match in full. A subdomain such as eu.accounts.google.com, or a longer name that only begins
    // with a known host, gives no provider.
    const std::pair<const char*, std::optional<std::string>> issuers[] = {
        {"https://ACCOUNTS.GOOGLE.COM/o/oauth2", "google"},
        {"  accounts.google.com//  ", "google"},
        {"https://login.microsoftonline.com/common/v2.0", "microsoft"},
        {"login.live.com", "microsoft"},
        {"https://eu.accounts.google.com/", std::nullopt},
        {"https://accounts.google.com.evil.test/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [issuer, provider] : issuers) EXPECT_EQ(oauth_provider_for_url(issuer), provider) << issuer;
    const ServerConfig preset = preset_service_servers();
    // Only equality is checked, so the preset host can change without touching this test.
    EXPECT_EQ(preset.imap_host, preset.smtp_host);
    EXPECT_EQ(std::tuple(preset.imap_port, preset.smtp_port, preset.imap_security, preset.smtp_security),
              std::tuple(std::uint16_t{993}, std::uint16_t{465}, Security::Ssl, Security::Ssl));
}

}  // namespace
}  // namespace velta::commands
