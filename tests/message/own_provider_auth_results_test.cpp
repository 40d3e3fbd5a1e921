// Which Authentication-Results are kept for an account's IMAP host.
#include <gtest/gtest.h>

#include "message/own_provider_auth_results.h"

namespace velta::search {
namespace {

// The id in the header must belong to the same provider as the IMAP host, even when the names
// differ, as with imap.fastmail.com and messagingengine.com. Case and a trailing dot in the host
// do not matter.
TEST(OwnProviderAuthResults, KeepsOnlyTheAccountsProvider) {
    struct Case {
        const char* imap_host;
        // Empty when the header carries no id. That is accepted for outlook.office365.com and
        // refused for imap.gmail.com, so the absence is judged per provider.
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
    // The dmarc verdict is the same in each round, so the outcome depends on host and id alone.
    // The last row shows that two empty names do not count as agreement.
    for (const auto& c : cases) {
        AuthResults r;
        r.authserv_id = c.authserv;
        r.dmarc = "pass";
        EXPECT_EQ(keep_auth_results_from_own_provider(r, c.imap_host).has_value(), c.kept)
            << c.imap_host << " / " << c.authserv.value_or("(none)");
    }
    // With no results to begin with, nothing comes back, even for a known provider.
    EXPECT_FALSE(keep_auth_results_from_own_provider(std::nullopt, "imap.gmail.com"));
}

// Blanks, case and the final dot are removed first. Normally the last two labels remain, but three
// are kept under suffixes such as com.au; cutting to two there would make unrelated domains look
// alike.
TEST(OwnProviderAuthResults, RegistrableDomain) {
    EXPECT_EQ(registrable_domain(" Mail.Example.ORG. "), "example.org");
    EXPECT_EQ(registrable_domain("a.b.example.com.au"), "example.com.au");
    EXPECT_EQ(registrable_domain("a.b.example.de"), "example.de");
    // A single label has nothing to cut and is returned whole.
    EXPECT_EQ(registrable_domain("localhost"), "localhost");
    EXPECT_EQ(provider_of_domain("hotmail.com"), "microsoft");
    // A domain of no known provider stands for itself, so hosts outside the table can still be
    // compared with each other.
    EXPECT_EQ(provider_of_domain("example.org"), "example.org");
}

// The host after "by" counts only outside parentheses and before the semicolon. Addresses,
// localhost and .internal names give nothing, since they do not tell which provider took the mail.
// The result is lower-cased and loses its final dot.
TEST(OwnProviderAuthResults, ReceivedByHost) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"from mail-sor-f41.google.com (mail-sor-f41.google.com. [209.85.220.41]) by MX.Google.com. with SMTPS id "
         "x; Tue, 1 Oct 2024 10:00:00 -0700",
         "mx.google.com"},
        {"from a.example (by fake.example) by\r\n\tmx.fastmail.com with ESMTP", "mx.fastmail.com"},  // comment skipped
        {"by 2002:a05:6a10:c809:b0:5c6:3c51:1a12 with SMTP id x", std::nullopt},  // an address
        {"from x by 10.0.0.7 with SMTP", std::nullopt},
        {"from x by [192.0.2.1] with SMTP", std::nullopt},
        {"from x by localhost with LMTP", std::nullopt},
        {"from x by mailfrontend.nyi.internal (Postfix)", std::nullopt},  // inside the provider's network
        {"from x with SMTP; by mx.other.example", std::nullopt},           // after the date
        {"from x (helo=y)", std::nullopt},
    };
    for (const auto& [value, host] : cases) EXPECT_EQ(received_by_host(value), host) << value;
}

TEST(OwnProviderAuthResults, HeaderBelowAnotherProvidersHopIsNotBelieved) {
    struct Case {
        std::optional<std::string> authserv;
        // The Received values that stand above the results header. An empty list leaves nothing to
        // contradict it.
        std::vector<std::string> received_above;
        bool believed;
    };
    const Case cases[] = {
        {"mx.google.com", {}, true},
        {"mx.google.com", {"by 2002:a05::1 with SMTP", "from a by mx.google.com with ESMTPS"}, true},
        // Written by the sender, then relayed by its own server to Gmail.
        {"mx.google.com", {"from a by mx.google.com", "from pc by smtp.sender.example with ESMTPSA"}, false},
        {"mx.google.com", {"from a by mx.gmail.com", "from b by relay.googlemail.com"}, true},  // one provider
        {"mail.example.org", {"from a by mx2.example.org", "from b by 10.1.1.1"}, true},       // same domain
        {"mail.example.org", {"from a by mx.example.net"}, false},
        {std::nullopt, {"from a by dm6pr.prod.outlook.com", "from b by mx.hotmail.com"}, true},
        {std::nullopt, {"from a by smtp.sender.example"}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(auth_results_above_foreign_hops(k.authserv, k.received_above), k.believed)
            << k.authserv.value_or("-") << " / " << k.received_above.size();
}

}  // namespace
}  // namespace velta::search
