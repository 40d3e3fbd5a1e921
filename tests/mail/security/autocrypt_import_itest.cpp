// The Autocrypt key import's body against real gpg in a throwaway default
// home: checks, the replacement question, and what reaches the keyring.

#include <gtest/gtest.h>

#include <cstdlib>

#include "mail/security/autocrypt_import.h"
#include "mail/security/pgp/key_listing.h"
#include "support/gpg_homes.h"

namespace velta::mail {
namespace {

using corvane_test::GpgHomes;
using corvane_test::shell;
using Bytes = std::vector<std::uint8_t>;
using Status = AutocryptImportResult::Status;

// Builds results whose DMARC verdict is a pass for the given domain. The import compares that
// domain with the sender's, so a pass alone is not enough.
AuthResults dmarc_pass(const std::string& domain) {
    AuthResults r;
    r.dmarc = "pass";
    r.dmarc_from = domain;
    return r;
}

// The steps share one keyring and depend on their order: Carol's first key must be in place before
// the second can raise the replacement question, and the refusals run last so that the final
// listing covers them too.
TEST(AutocryptImport, ImportsAsksBeforeReplacingAndRefuses) {
    auto& h = GpgHomes::get();
    const std::string home = h.root + "/k";
    // gpg warns about a home directory that others can access, hence mode 700.
    shell("mkdir -p -m 700 " + home);
    const char* old = std::getenv("GNUPGHOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("GNUPGHOME", home.c_str(), 1);

    const auto pass = dmarc_pass("example.org");
    // Exported from a separate home, so the keyring under test starts without this key.
    const Bytes carol = h.gpg_bytes(h.side, "--export " + h.keys.carol, {});
    const std::string from = "Carol <carol@example.org>";

    auto first = autocrypt_import_blocking(carol, "carol@example.org", from, pass, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(first->status, Status::Imported);
    EXPECT_EQ(first->fingerprint, h.keys.carol);
    EXPECT_EQ(gpg_list_keys(std::nullopt, "carol@example.org", false), h.keys.carol);
    // The same key again imports without a question.
    EXPECT_EQ(autocrypt_import_blocking(carol, "carol@example.org", from, pass, std::nullopt)->status, Status::Imported);

    // A different key for Carol: ask first, import only for exactly the offered fingerprint.
    const std::string other_fpr = h.make_key(h.root + "/n", "Carol New", "carol@example.org");
    // The new key is made and exported in a third home; the keyring under test sees it only
    // through the import calls.
    const Bytes other = h.gpg_bytes(h.root + "/n", "--export " + other_fpr, {});
    auto ask = autocrypt_import_blocking(other, "carol@example.org", from, pass, std::nullopt);
    ASSERT_TRUE(ask.ok());
    EXPECT_EQ(ask->status, Status::ConfirmReplace);
    EXPECT_EQ(ask->current, h.keys.carol);
    EXPECT_EQ(ask->offered, other_fpr);
    // A confirmation naming some other fingerprint counts as none: Alice's matches neither the
    // current nor the offered key, so the question comes back.
    EXPECT_EQ(autocrypt_import_blocking(other, "carol@example.org", from, pass, h.keys.alice)->status,
              Status::ConfirmReplace);
    // Only now does the confirmed fingerprint equal the offered one, and the import goes through.
    auto replaced = autocrypt_import_blocking(other, "carol@example.org", from, pass, other_fpr);
    ASSERT_TRUE(replaced.ok()) << replaced.error().text();
    EXPECT_EQ(replaced->status, Status::Imported);
    EXPECT_EQ(replaced->fingerprint, other_fpr);

    // Refusals.
    const Bytes secret = h.gpg_bytes(h.side, "--export-secret-keys " + h.keys.carol, {});
    // A valid public key comes first and the secret one is appended, so the import has to look
    // past the first key to refuse this input.
    Bytes public_and_secret = carol;
    public_and_secret.insert(public_and_secret.end(), secret.begin(), secret.end());
    const Bytes multi = h.gpg_bytes(h.side, "--export " + h.keys.multi, {});
    struct Case {
        const char* name;
        Bytes key;
        std::string addr;
        std::string from;
        std::optional<AuthResults> results;
        AutocryptRefusal reason;
    };
    // Each row spoils one condition of an import that would otherwise be acceptable. In the DMARC
    // row, for instance, key, header address and From all agree on example.org, but the pass was
    // given for other.org.
    const std::vector<Case> cases = {
        {"secret-key packet", public_and_secret, "carol@example.org", from, pass, AutocryptRefusal::Malformed},
        {"foreign user ID", multi, "x@example.org", "x@example.org", pass, AutocryptRefusal::AddressMismatch},
        {"addr other than From", carol, "carol@example.org", "dave@example.org", pass,
         AutocryptRefusal::AddressMismatch},
        {"header addr differs", carol, "eve@example.org", from, pass, AutocryptRefusal::AddressMismatch},
        {"results of another provider", carol, "carol@example.org", from, std::nullopt,
         AutocryptRefusal::NotAuthenticated},
        {"DMARC for another domain", carol, "carol@example.org", from, dmarc_pass("other.org"),
         AutocryptRefusal::NotAuthenticated},
        {"not a key", Bytes{'x'}, "carol@example.org", from, pass, AutocryptRefusal::Malformed},
    };
    for (const auto& c : cases) {
        auto r = autocrypt_import_blocking(c.key, c.addr, c.from, c.results, std::nullopt);
        // A refusal is a successful call with status Refused and a reason, not an error result.
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r->status, Status::Refused) << c.name;
        EXPECT_EQ(r->reason, c.reason) << c.name;
    }
    // Nothing but Carol's keys reached the keyring.
    const std::string listing = shell("gpg --batch --with-colons --list-keys 2>/dev/null");
    // This address belongs to the refused key with several user IDs, so finding it would mean that
    // key was imported.
    EXPECT_EQ(listing.find("x@example.org"), std::string::npos);
    // The error stream is discarded, so an empty string means that gpg listed no secret key,
    // whatever it may have warned about.
    EXPECT_EQ(shell("gpg --batch --with-colons --list-secret-keys 2>/dev/null"), "");

    // The environment belongs to the whole process, so later tests would otherwise run against
    // this keyring. A variable that was unset before is removed rather than set to an empty value.
    if (saved) ::setenv("GNUPGHOME", saved->c_str(), 1);
    else ::unsetenv("GNUPGHOME");
}

}  // namespace
}  // namespace velta::mail
