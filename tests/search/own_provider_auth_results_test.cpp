// Which Authentication-Results are kept for an account's IMAP host.
#include <gtest/gtest.h>

#include "search/own_provider_auth_results.h"

namespace velta::search {
namespace {

// The IMAP host and the server named in the result are each reduced to a provider, and the result
// is kept when the two agree. Case and a final dot in the host do not matter. A result without a
// server name is kept for outlook.office365.com but not for imap.gmail.com.
TEST(OwnProviderAuthResults, KeepsOnlyTheAccountsProvider) {
    struct Case {
        const char* imap_host;
        std::optional<std::string> authserv;
        bool kept;
    };
    const Case cases[] = {
        {"imap.gmail.com", "mx.google.com", true},
        {"IMAP.GMAIL.COM.", "mx.google.com", true},
        {"imap.gmail.com", "mx.outlook.com", false},
        {"outlook.office365.com", "dm6pr.prod.outlook.com", true},
        {"outlook.office365.com", std::nullopt, true},
        {"imap.gmail.com", std::nullopt, false},
        {"imap.mail.me.com", "icloud.com", true},
        {"imap.fastmail.com", "mx.messagingengine.com", true},
        // Hosts outside the table agree by registrable domain.
        {"imap.example.org", "mx.example.org", true},
        {"imap.example.org", "mx.example.net", false},
        {"mail.example.co.uk", "mx.example.co.uk", true},
        {"mail.example.co.uk", "mx.other.co.uk", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        AuthResults r;
        r.authserv_id = c.authserv;
        // The verdict is "pass" in each case, so only the names can decide.
        r.dmarc = "pass";
        EXPECT_EQ(keep_auth_results_from_own_provider(r, c.imap_host).has_value(), c.kept)
            << c.imap_host << " / " << c.authserv.value_or("(none)");
    }
    EXPECT_FALSE(keep_auth_results_from_own_provider(std::nullopt, "imap.gmail.com"));
}

// The domain keeps its last two labels, or three under a two-part ending such as com.au. A single
// label stays whole. provider_of_domain gives a provider name for domains it knows and otherwise
// the registrable domain, which lets unlisted hosts be compared too.
TEST(OwnProviderAuthResults, RegistrableDomain) {
    EXPECT_EQ(registrable_domain(" Mail.Example.ORG. "), "example.org");
    EXPECT_EQ(registrable_domain("a.b.example.com.au"), "example.com.au");
    EXPECT_EQ(registrable_domain("a.b.example.de"), "example.de");
    EXPECT_EQ(registrable_domain("localhost"), "localhost");
    EXPECT_EQ(provider_of_domain("hotmail.com"), "microsoft");
    EXPECT_EQ(provider_of_domain("example.org"), "example.org");
}

}  // namespace
}  // namespace velta::search
