// gpg's status lines, colon listings and user IDs, read without gpg.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/key_import.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/pgp/package_decrypt.h"
#include "mail/security/pgp/gpg_text.h"
#include "mail/security/pgp/verification_result.h"

namespace velta::mail {
namespace {

// Forty hex digits, the length of a version 4 fingerprint. The readers check length and digits, so
// a shorter sample would be rejected.
const std::string kFpr = "0123456789ABCDEF0123456789ABCDEF01234567";

// Decryption counts as successful when DECRYPTION_OKAY is present, no failure keyword appears and
// the message was protected against changes.
TEST(GpgStatus, DecryptionNeedsOkayAndIntegrity) {
    struct Case {
        std::string status;
        bool ok;
    };
    // In DECRYPTION_INFO the first number is the integrity method and the optional third the AEAD
    // algorithm. "0 9" has neither and fails in spite of the OKAY line, "2 9" has the first and "0
    // 9 2" the third. Without an INFO line OKAY is enough. BADMDC or DECRYPTION_FAILED overrides
    // an OKAY that came before it, and CRLF line ends are accepted.
    const std::vector<Case> cases = {
        {"[GNUPG:] DECRYPTION_OKAY\n", true},
        {"[GNUPG:] DECRYPTION_INFO 0 9\n[GNUPG:] DECRYPTION_OKAY\n", false},
        {"[GNUPG:] DECRYPTION_INFO 2 9\r\n[GNUPG:] DECRYPTION_OKAY\r\n", true},
        {"[GNUPG:] DECRYPTION_INFO 0 9 2\n[GNUPG:] DECRYPTION_OKAY\n", true},
        {"[GNUPG:] DECRYPTION_INFO 0 9 0\n[GNUPG:] DECRYPTION_OKAY\n", false},
        {"[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] BADMDC\n", false},
        {"[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] DECRYPTION_FAILED\n", false},
        {"[GNUPG:] BEGIN_DECRYPTION\n", false},
        {"gpg: [GNUPG:] DECRYPTION_OKAY\n", false},           // not at the start of a line
        {"[GNUPG:]  DECRYPTION_OKAY\n", false},               // empty keyword
        {"[GNUPG:] DECRYPTION_OKAYISH\n", false},             // keywords match exactly
    };
    for (const auto& c : cases) EXPECT_EQ(decryption_succeeded(c.status), c.ok) << c.status;
}

TEST(GpgStatus, SignerFingerprintFromFirstValidsig) {
    // The line starts with the fingerprint of the key that signed and ends with that of its
    // primary key. The last field is the one returned, so a signature by a subkey leads to the
    // primary key: kFpr here, not AAAA.
    EXPECT_EQ(signer_fingerprint("[GNUPG:] VALIDSIG AAAA 2024-01-01 1700000000 0 4 0 22 10 00 " + kFpr + "\n"), kFpr);
    // With a single field, that field is also the last one. 31 digits are too few.
    EXPECT_EQ(signer_fingerprint("[GNUPG:] VALIDSIG " + std::string(31, 'A') + "\n"), std::nullopt);
    // Forty characters long, but G is not a hex digit.
    EXPECT_EQ(signer_fingerprint("[GNUPG:] VALIDSIG " + std::string(39, 'A') + "G\n"), std::nullopt);
    // The first VALIDSIG line decides. When it is malformed the search ends, even though a good
    // line follows.
    EXPECT_EQ(signer_fingerprint("[GNUPG:] VALIDSIG xyz\n[GNUPG:] VALIDSIG " + kFpr + "\n"), std::nullopt);
    EXPECT_EQ(signer_fingerprint("gpg: VALIDSIG " + kFpr + "\n"), std::nullopt);
}

// Builds the two parts a verdict is drawn from: the status lines, and the colon listing of the
// signer's key, which is empty unless given.
GpgReport report(std::string status, std::string listing = {}) { return GpgReport{std::move(status), std::move(listing)}; }

// Makes a key with one user ID. The validity letter goes into field 2 of both the pub and the uid
// record, and the user ID into field 10, which is where gpg puts them.
std::string listing_with_uid(char validity, std::string uid) {
    return "pub:" + std::string(1, validity) + ":255:22:AAAA:1700000000:::u:::scESC:\nfpr:::::::::" + kFpr +
           ":\nuid:" + std::string(1, validity) + "::::1700000000::HASH::" + uid + "::::::::::0:\n";
}

TEST(GpgVerdict, StatusTable) {
    // GOODSIG alone says that the signature fits the content. Whether the key may be trusted for
    // the sender comes from the listing.
    const std::string good = "[GNUPG:] GOODSIG AAAA Alice Example <alice@example.org>\n";
    const std::string valid = "[GNUPG:] VALIDSIG " + kFpr + " 2024-01-01 1700000000 0 4 0 22 10 00 " + kFpr + "\n";
    struct Case {
        const char* name;
        std::string status;
        std::string listing;
        std::optional<std::string> sender;
        SigStatus status_out;
        Reason reason;
    };
    // BADSIG wins wherever it stands, even after GOODSIG. EXPKEYSIG followed by REVKEYSIG gives
    // Expired. For ERRSIG the last number matters: 9 means a missing key, while 4 or a line cut
    // short gives Unsupported. Only after GOODSIG does the listing count: a user ID matching the
    // sender with validity u or f is Trusted, with m it is UntrustedKey, and no match, no sender
    // or an empty listing gives AddressMismatch.
    const std::vector<Case> cases = {
        {"good then bad", good + "[GNUPG:] BADSIG AAAA x\n", "", "alice@example.org", SigStatus::Invalid,
         Reason::BadSignature},
        {"expkeysig then badsig", "[GNUPG:] EXPKEYSIG AAAA x\n[GNUPG:] BADSIG AAAA x\n", "", {}, SigStatus::Invalid,
         Reason::BadSignature},
        {"expkeysig then revkeysig", "[GNUPG:] EXPKEYSIG AAAA x\n[GNUPG:] REVKEYSIG AAAA x\n", "", {},
         SigStatus::Unverifiable, Reason::Expired},
        {"expsig", "[GNUPG:] EXPSIG AAAA x\n", "", {}, SigStatus::Unverifiable, Reason::Expired},
        {"revoked", "[GNUPG:] REVKEYSIG AAAA x\n", "", {}, SigStatus::Unverifiable, Reason::Revoked},
        {"errsig no key", "[GNUPG:] ERRSIG AAAA 22 10 00 1700000000 9 -\n", "", {}, SigStatus::Unverifiable,
         Reason::UnknownKey},
        {"errsig other", "[GNUPG:] ERRSIG AAAA 22 10 00 1700000000 4 -\n", "", {}, SigStatus::Unverifiable,
         Reason::Unsupported},
        {"errsig short", "[GNUPG:] ERRSIG AAAA 22 10 00 1700000000\n", "", {}, SigStatus::Unverifiable,
         Reason::Unsupported},
        {"no pubkey", "[GNUPG:] NO_PUBKEY AAAA\n", "", {}, SigStatus::Unverifiable, Reason::UnknownKey},
        {"nothing", "", "", "alice@example.org", SigStatus::Unverifiable, Reason::Malformed},
        {"human lines only", "gpg: [GNUPG:] GOODSIG AAAA x\n", "", {}, SigStatus::Unverifiable, Reason::Malformed},
        {"ultimate uid, sender in other case", good + valid, listing_with_uid('u', "Alice <alice@example.org>"),
         " ALICE@Example.org ", SigStatus::Verified, Reason::Trusted},
        {"full uid", good + valid, listing_with_uid('f', "Alice <alice@example.org>"), "alice@example.org",
         SigStatus::Verified, Reason::Trusted},
        {"marginal uid", good + valid, listing_with_uid('m', "Marge <alice@example.org>"), "alice@example.org",
         SigStatus::Unverifiable, Reason::UntrustedKey},
        {"no sender", good + valid, listing_with_uid('u', "Alice <alice@example.org>"), {}, SigStatus::Unverifiable,
         Reason::AddressMismatch},
        {"other sender", good + valid, listing_with_uid('u', "Alice <alice@example.org>"), "bob@example.org",
         SigStatus::Unverifiable, Reason::AddressMismatch},
        {"empty listing", good + valid, "", "alice@example.org", SigStatus::Unverifiable, Reason::AddressMismatch},
    };
    for (const auto& c : cases) {
        // No packet data is passed, so the verdict rests on the status lines, the listing and the
        // sender.
        const auto check = gpg_status_to_check(report(c.status, c.listing), std::nullopt, c.sender);
        EXPECT_EQ(check.scheme, Scheme::Openpgp) << c.name;
        EXPECT_EQ(check.status, c.status_out) << c.name;
        EXPECT_EQ(check.reason, c.reason) << c.name;
        EXPECT_FALSE(check.partial) << c.name;
    }
}

TEST(GpgVerdict, NamesFingerprintTimeAndAlgorithm) {
    // The packet's own values serve as a fallback. Its time, 1600000000, differs from the
    // 1700000000 used in VALIDSIG below, so the result shows which source was used.
    SignaturePacketInfo packet;
    packet.created = 1600000000;
    packet.issuer_key_id = "1122334455667788";
    packet.public_key_algorithm = 22;
    packet.hash_algorithm = 10;
    const std::string good = "[GNUPG:] GOODSIG AAAA Alice Example <alice@example.org>\n";

    // The names of the GOODSIG line stand when no user ID matches.
    auto c = gpg_status_to_check(report(good), packet, "bob@example.org");
    EXPECT_EQ(c.signer_name, "Alice Example");
    EXPECT_EQ(c.signer_email, "alice@example.org");
    // Without VALIDSIG there is no full fingerprint, and the issuer's key ID from the packet takes
    // its place.
    EXPECT_EQ(c.fingerprint, "1122334455667788");
    EXPECT_EQ(c.signed_at, 1600000000);
    // Public key algorithm 22 and hash 10, both taken from the packet.
    EXPECT_EQ(c.algorithm, "EdDSA, SHA-512");

    // A matching marginal user ID names the signer; VALIDSIG gives the fingerprint and time.
    const std::string valid = "[GNUPG:] VALIDSIG " + kFpr + " 2024-01-01 1700000000 0 4 0 22 10 00 " + kFpr + "\n";
    c = gpg_status_to_check(report(good + valid, listing_with_uid('m', "Marge \\x3a M <alice@example.org>")), packet,
                            "alice@example.org");
    // The address matches the sender but validity m is too low, so the name is filled in although
    // the key is not trusted.
    EXPECT_EQ(c.reason, Reason::UntrustedKey);
    // The listing writes a colon inside a user ID as \x3a so that it does not split the field. It
    // is turned back after the fields are separated.
    EXPECT_EQ(c.signer_name, "Marge : M");
    EXPECT_EQ(c.fingerprint, kFpr);
    EXPECT_EQ(c.signed_at, 1700000000);

    // A VALIDSIG time that is not a number leaves the packet's time.
    c = gpg_status_to_check(report(good + "[GNUPG:] VALIDSIG " + kFpr + " 2024-01-01 soon\n"), packet, {});
    EXPECT_EQ(c.signed_at, 1600000000);

    // Numbers that have a name are written by name, others as # and the number. Key algorithm and
    // hash are handled apart, and an unknown number is no error.
    EXPECT_EQ(pgp_algorithm_text(1, 8), "RSA, SHA-256");
    EXPECT_EQ(pgp_algorithm_text(99, 3), "#99, #3");
    EXPECT_EQ(pgp_algorithm_text(18, 1), "#18, #1");
}

// Decides whether a decrypted message carried a signature at all. An empty result stands for an
// unsigned message and must not be shown as a failed check.
TEST(GpgVerdict, MapOpenpgpResultNeedsASignatureKeyword) {
    EXPECT_FALSE(map_openpgp_result(report("[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] VALIDSIG " + kFpr + "\n"), {}));
    // NO_PUBKEY alone is not enough here, although gpg_status_to_check turns the same line into
    // UnknownKey.
    EXPECT_FALSE(map_openpgp_result(report("[GNUPG:] NO_PUBKEY AAAA\n"), {}));
    // BADSIG does count, so a broken signature is reported and not passed over as if the message
    // were unsigned.
    auto c = map_openpgp_result(report("[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] BADSIG AAAA x\n"), {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->reason, Reason::BadSignature);
}

// Builds one key with a subkey and a user ID. The subkey's fingerprint is "SUBFPR" plus that of
// the key, so a reader that took the later fpr record would return a visibly wrong value. The user
// ID has its own validity, apart from the key's, so that either can be revoked alone.
std::string pub(char validity, int created, std::string caps, std::string fpr, std::string uid,
                char uid_validity = '-', std::string type = "pub") {
    return type + ":" + validity + ":255:22:KEYID:" + std::to_string(created) + ":::u:::" + caps + ":\nfpr:::::::::" +
           fpr + ":\nsub:" + validity + ":255:18:SUB:1:::::e:\nfpr:::::::::SUBFPR" + fpr + ":\nuid:" + uid_validity +
           "::::1::H::" + uid + "::::::::::0:\n";
}

TEST(GpgKeyChoice, PicksTheBestUsableKeyForTheAddress) {
    const std::string a = "a@example.org";
    struct Case {
        const char* name;
        std::string listing;
        std::optional<std::string> want;
        // Defaults to a search among public keys, so just the last row has to set it.
        bool secret = false;
    };
    // Higher validity comes first: F1 with f from time 100 beats F2 without validity from time
    // 200. With equal validity and time, the key later in the listing wins. A key drops out when
    // it is revoked, has D for disabled among its capabilities or lacks the capital E that stands
    // for encryption by the key as a whole. A revoked user ID does not count as a match.
    const std::vector<Case> cases = {
        {"full beats newer unknown", pub('f', 100, "scESC", "F1", "<a@example.org>") +
                                         pub('-', 200, "scESC", "F2", "A <a@example.org>"),
         "F1"},
        {"equal rank and time: later wins", pub('u', 100, "scESC", "F1", "<a@example.org>") +
                                                pub('u', 100, "scESC", "F2", "<a@example.org>"),
         "F2"},
        {"disabled key", pub('-', 100, "scESCD", "F1", "<a@example.org>"), std::nullopt},
        {"no encryption capability", pub('-', 100, "scSC", "F1", "<a@example.org>"), std::nullopt},
        {"revoked key", pub('r', 100, "scESC", "F1", "<a@example.org>"), std::nullopt},
        {"uid in other case matches", pub('-', 100, "scESC", "F1", "A <A@Example.ORG>"), "F1"},
        {"revoked uid", pub('-', 100, "scESC", "F1", "<a@example.org>", 'r'), std::nullopt},
        {"escaped colon", pub('-', 100, "scESC", "F1", "A\\x3a B <a@example.org>"), "F1"},
        {"sec record isolates its uids", pub('-', 100, "scESC", "F1", "<b@example.org>") +
                                             "sec:u:255:22:K:1:::u:::scESC:\nuid:u::::1::H::<a@example.org>::::\n",
         std::nullopt},
        {"secret search reads sec records", pub('u', 100, "scESC", "S1", "<a@example.org>", '-', "sec"), "S1", true},
    };
    // The searched address is in lower case throughout, while one row has it in mixed case inside
    // the user ID.
    for (const auto& c : cases) EXPECT_EQ(choose_key_from_listing(c.listing, a, c.secret), c.want) << c.name;
}

TEST(GpgKeyChoice, BadAddressesStartNoProcess) {
    // These answer at once even with gpg on PATH: nothing to search for.
    for (const char* addr : {"", "   ", "a@example.org>", "a@example.org\nb", "<a@example.org"})
        EXPECT_FALSE(gpg_list_keys(std::nullopt, addr, false)) << addr;
}

TEST(GpgUserIds, AddressesNamesAndConflicts) {
    // Without angle brackets the whole text is taken as the address, in lower case.
    EXPECT_EQ(uid_email("Alice@Example.org"), "alice@example.org");
    // Brackets are present but hold no @, so there is no address, and the rest of the text is not
    // tried in its place.
    EXPECT_EQ(uid_email("Alice <no-at-sign>"), std::nullopt);
    EXPECT_EQ(uid_email("x> y@z.org <w"), "x> y@z.org <w");  // last '>' before last '<': whole text
    // With two bracketed parts the last one is the address.
    EXPECT_EQ(uid_email("A <a@b.org> <C@D.org>"), "c@d.org");
    // Nothing stands before the bracket, so there is no name, which is not the same as an empty
    // one.
    EXPECT_EQ(uid_display_name("<a@b.org>"), std::nullopt);
    EXPECT_EQ(uid_display_name("  Alice Ex  <a@b.org>"), "Alice Ex");
    // A bare address is not offered as a name.
    EXPECT_EQ(uid_display_name("a@b.org"), std::nullopt);
    // An escape is \x with exactly two hex digits in either case. In \x3ab the b is therefore
    // plain text, while \q and the short \x4 are left as they are.
    EXPECT_EQ(gpg_colon_unescape("a\\x3ab\\x3Ac\\q\\x4"), "a:b:c\\q\\x4");

    // Without a first value there is nothing to conflict with.
    EXPECT_FALSE(key_conflicts(std::nullopt, "AB", std::nullopt));
    // The comparison ignores letter case.
    EXPECT_FALSE(key_conflicts(std::string("ab"), "AB", std::nullopt));
    // Two different values conflict, unless the third equals the second as it does in the last of
    // these checks. A third value that matches neither, like EF, changes nothing.
    EXPECT_TRUE(key_conflicts(std::string("CD"), "AB", std::nullopt));
    EXPECT_TRUE(key_conflicts(std::string("CD"), "AB", std::string("EF")));
    EXPECT_FALSE(key_conflicts(std::string("CD"), "AB", std::string("ab")));

    // Each fpr record gives one entry. The record without enough fields gives an empty string and
    // is not skipped, so positions stay in step with the records. The last line is read even
    // without a line break at its end.
    EXPECT_EQ(listing_fingerprints("pub:u:1\nfpr:::::::::AAA:\nfpr:short\nuid:x\nfpr:::::::::BBB:"),
              (std::vector<std::string>{"AAA", "", "BBB"}));
}

TEST(GpgImportListing, ReadsKeysSubkeysAndUserIds) {
    // Two keys with deliberate gaps: a user ID without an address, a second fpr record after a
    // subkey, a creation time of 0, and a last subkey without any fpr record. The tru line in
    // front belongs to no key and must be passed over.
    const std::string listing =
        "tru::1:1700000000:0:3:1:5\n"
        "pub:u:4096:1:AAAA:61:1700000061::u:::scESC:::::::\n"
        "fpr:::::::::FPR1:\n"
        "uid:u::::1::H::Alice (work) <alice@example.org>::::::::::0:\n"
        "uid:u::::1::H::Bare Name::::::::::0:\n"
        "sub:u:4096:1:BBBB:62::::::e::\n"
        "fpr:::::::::SUBFPR1:\n"
        "fpr:::::::::STRAY:\n"
        "pub:f:255:22:CCCC:0:::-:::sc:\n"
        "fpr:::::::::FPR2:\n"
        "uid:f::::1::H::<bob@example.org>::::\n"
        "sub:f:255:cv25519:DDDD:abc::::::a\n";
    // The second argument lists the fingerprints that have a secret key. FPR2 is in it and FPR1 is
    // not, which decides has_secret below.
    const auto keys = read_public_listing(listing, {"FPR2"});
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].fingerprint, "FPR1");
    EXPECT_EQ(keys[0].algorithm, "RSA-4096");
    // Field 6, the creation time, is 61 seconds after the epoch, so one minute and one second.
    // Field 7 next to it is the expiry time and must not be taken instead.
    EXPECT_EQ(keys[0].created, "1970-01-01T00:01:01+00:00");
    EXPECT_EQ(keys[0].trust, "ultimate");
    // The letters of scESC give each word once, in a fixed order and not in the order of the
    // letters: c comes before E in the field, yet "certify" is last.
    EXPECT_EQ(keys[0].capabilities, (std::vector<std::string>{"sign", "encrypt", "certify"}));
    EXPECT_FALSE(keys[0].has_secret);
    ASSERT_EQ(keys[0].user_ids.size(), 2u);
    // The text in round brackets becomes the comment and is left out of the name.
    EXPECT_EQ(keys[0].user_ids[0].name, "Alice");
    EXPECT_EQ(keys[0].user_ids[0].comment, "work");
    EXPECT_EQ(keys[0].user_ids[0].email, "alice@example.org");
    EXPECT_EQ(keys[0].user_ids[1].name, "Bare Name");
    // This user ID has no angle brackets and no @, so the text is a name and the address stays
    // unset.
    EXPECT_FALSE(keys[0].user_ids[1].email);
    ASSERT_EQ(keys[0].subkeys.size(), 1u);
    // The first fpr record after the sub record belongs to it. STRAY, the second, does not replace
    // it.
    EXPECT_EQ(keys[0].subkeys[0].fingerprint, "SUBFPR1");
    EXPECT_EQ(keys[0].subkeys[0].capabilities, (std::vector<std::string>{"encrypt"}));
    // Field 3 says 255 bits, but the length is added for RSA and not for this algorithm.
    EXPECT_EQ(keys[1].algorithm, "EdDSA");
    EXPECT_EQ(keys[1].trust, "full");
    // A creation time of 0 means unknown and does not become 1970.
    EXPECT_FALSE(keys[1].created);
    EXPECT_TRUE(keys[1].has_secret);
    EXPECT_FALSE(keys[1].user_ids[0].name);
    ASSERT_EQ(keys[1].subkeys.size(), 1u);
    // gpg may give a curve name in place of a number, which is then shown with a capital first
    // letter.
    EXPECT_EQ(keys[1].subkeys[0].algorithm, "Cv25519");
    // The listing ends before an fpr record, so the field stays empty and does not take over the
    // fingerprint of the key above.
    EXPECT_EQ(keys[1].subkeys[0].fingerprint, "");
}

TEST(GpgImportListing, FieldReaders) {
    // An unknown number stays visible in the text and is not dropped.
    EXPECT_EQ(gpg_algorithm_name("99"), "Algo(99)");
    EXPECT_EQ(gpg_algorithm_name("ed25519"), "Ed25519");
    EXPECT_EQ(gpg_capability_words("scESC"), (std::vector<std::string>{"sign", "encrypt", "certify"}));
    // Small letters stand for the key itself, capitals for the key with its subkeys. Both forms
    // give the same word, which is listed once.
    EXPECT_EQ(gpg_capability_words("aA"), (std::vector<std::string>{"authenticate"}));
    struct Case {
        std::string field;
        std::optional<std::string> want;
    };
    // The text is compared before it is read as a number: "0" means no date, while "00" and "-0"
    // are parsed and give the epoch. A sign is allowed but needs digits after it, and the whole
    // field must be a number, so "2024-01-01" fails. Twenty nines overflow 64 bits. The largest
    // 64-bit value can be read but lies beyond what can be written as a date. Negative times are
    // valid: -86400 is the day before the epoch.
    const std::vector<Case> dates = {
        {"", std::nullopt},        {"0", std::nullopt},
        {"+", std::nullopt},       {"-", std::nullopt},
        {"2024-01-01", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"61", "1970-01-01T00:01:01+00:00"},
        {"00", "1970-01-01T00:00:00+00:00"},
        {"-0", "1970-01-01T00:00:00+00:00"},
        {"+1700000000", "2023-11-14T22:13:20+00:00"},
        {"-86400", "1969-12-31T00:00:00+00:00"},
        {"9223372036854775807", std::nullopt},
    };
    for (const auto& d : dates) EXPECT_EQ(gpg_colon_date(d.field), d.want) << d.field;

    // The address is found from the last bracket pair, so a > inside the name stays part of the
    // name.
    const auto u = split_user_id("Name > x <a@b.org>");
    EXPECT_EQ(u.email, "a@b.org");
    EXPECT_EQ(u.name, "Name > x");
    // A user ID that is just an address has no name, whereas the empty user ID below has an empty
    // one.
    EXPECT_EQ(split_user_id("<a@b.org>").name, std::nullopt);
    EXPECT_EQ(split_user_id("").name, "");
}

TEST(GpgPackageSigner, OnlyStatusLinesDecide) {
    // Carries the same fingerprint at both ends, so either field would give kFpr.
    const std::string v = "[GNUPG:] VALIDSIG " + kFpr + " 2024-01-01 1 0 4 0 22 10 00 " + kFpr + "\n";
    struct Case {
        const char* name;
        std::string status;
        bool present;
        bool valid;
        std::string trust;
    };
    // A signer is reported when VALIDSIG is there; without it GOODSIG and trust lines yield
    // nothing. The signature is valid when GOODSIG is present too and neither BADSIG nor EXPKEYSIG
    // occurs. Trust comes from the last TRUST_ line and is "unknown" without one. It is separate
    // from validity: a good signature by a key marked TRUST_NEVER is still valid. A keyword counts
    // just after the prefix, so the words inside the user ID have no effect.
    const std::vector<Case> cases = {
        {"good and valid", "[GNUPG:] GOODSIG AAAA Alice <a@b.org>\n" + v + "[GNUPG:] TRUST_ULTIMATE 0 pgp\n", true, true,
         "ultimate"},
        {"no validsig", "[GNUPG:] GOODSIG AAAA Alice\n[GNUPG:] TRUST_FULLY 0 pgp\n", false, false, ""},
        {"later trust wins", "[GNUPG:] GOODSIG AAAA A\n" + v + "[GNUPG:] TRUST_FULLY\n[GNUPG:] TRUST_NEVER\n", true, true,
         "never"},
        {"bad beside good", "[GNUPG:] GOODSIG AAAA A\n" + v + "[GNUPG:] BADSIG BBBB B\n", true, false, "unknown"},
        {"expired key", "[GNUPG:] GOODSIG AAAA A\n" + v + "[GNUPG:] EXPKEYSIG AAAA A\n", true, false, "unknown"},
        {"uid holding status words",
         "[GNUPG:] BADSIG AAAA GOODSIG VALIDSIG TRUST_ULTIMATE <s@x.org>\n" + v, true, false, "unknown"},
        {"human lines spoofing", "gpg: Good signature from \"GOODSIG TRUST_ULTIMATE\"\n" + v, true, false, "unknown"},
        {"goodsig without validsig", "[GNUPG:] GOODSIG AAAA A\n", false, false, ""},
    };
    for (const auto& c : cases) {
        const auto s = package_signer_from_status(c.status);
        ASSERT_EQ(s.has_value(), c.present) << c.name;
        // Rows without a signer end here, so the values they list for valid and trust are
        // placeholders and are not compared.
        if (!s) continue;
        EXPECT_EQ(s->signer_fingerprint, kFpr) << c.name;
        EXPECT_EQ(s->valid, c.valid) << c.name;
        EXPECT_EQ(s->trust, c.trust) << c.name;
    }
    // The user ID is the rest of the line after the key ID, spaces included.
    EXPECT_EQ(package_signer_from_status("[GNUPG:] GOODSIG AAAA Alice B <a@b.org>\n" + v)->signer_uid,
              "Alice B <a@b.org>");
    // A GOODSIG line that ends at the key ID leaves the user ID unset, though the signer is still
    // reported.
    EXPECT_FALSE(package_signer_from_status("[GNUPG:] GOODSIG AAAA\n" + v)->signer_uid);
}

TEST(GpgText, InvalidUtf8Replaced) {
    // Valid UTF-8 comes through unchanged: C3 A9 is one two-byte character.
    EXPECT_EQ(gpg_text(std::string_view("caf\xC3\xA9")), "caf\xC3\xA9");
    // FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD, while the letters around it
    // stay. The literals are split before the b because a hex escape would take it in as another
    // digit.
    EXPECT_EQ(gpg_text(std::string_view("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(gpg_text(std::string_view("\xE2\x82")), "\xEF\xBF\xBD");          // truncated: one replacement
    // ED may not be followed by A0, so the sequence breaks off after its first byte and the three
    // bytes are replaced one by one. E2 82 above is a correct beginning that merely lacks its end,
    // and so counts as one.
    EXPECT_EQ(gpg_text(std::string_view("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace velta::mail
