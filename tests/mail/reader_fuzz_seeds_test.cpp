// The fuzz seeds of the mail engine's readers as ordinary tests (IMAP, POP3,
// SMTP, the DER family, OpenPGP and gpg's outputs): each entry checks its
// properties itself and aborts when one fails.
#include <gtest/gtest.h>

#include "mail/imap/fuzz_entries.h"
#include "mail/pop3/fuzz_entries.h"
#include "mail/security/fuzz_entries.h"
#include "mail/smtp/fuzz_entries.h"
#include "support/fuzz_seeds.h"

namespace velta::mail {
namespace {

TEST(ReaderFuzzSeeds, EveryReaderTakesItsMutatedSeeds) {
    using Entry = void (*)(std::string_view);
    const std::pair<const char*, Entry> entries[] = {
        {"imap_responses", imap::fuzz::responses}, {"imap_modified_utf7", imap::fuzz::modified_utf7},
        {"pop3_status", pop3::fuzz::status_line},  {"pop3_uidl", pop3::fuzz::uidl},
        {"smtp_replies", fuzz::smtp_replies},      {"der", fuzz::der},
        {"x509", fuzz::x509},                      {"cms", fuzz::cms},
        {"pkcs8", fuzz::pkcs8},                    {"pkcs12", fuzz::pkcs12},
        {"pgp_packets", fuzz::pgp_packets},        {"pgp_dearmor", fuzz::pgp_dearmor},
        {"gpg_status", fuzz::gpg_status},          {"gpg_colons", fuzz::gpg_colons},
    };
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        const auto seeds = test::fuzz_seeds(name);
        ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/seeds/" << name;
        for (const auto& seed : seeds)
            for (const auto& input : test::fuzz_mutations(seed)) entry(input);
    }
}

}  // namespace
}  // namespace velta::mail
