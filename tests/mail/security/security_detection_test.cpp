// Encryption detection, the Autocrypt key candidate, the DMARC pass check
// and the Autocrypt import answer, on hand-built data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "mail/security/autocrypt_candidate.h"
#include "mail/security/encryption_detection.h"
#include "message/dmarc_pass.h"

namespace velta::mail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a packet with a new-format OpenPGP header: 0xC0 plus the tag, so tag 6 gives 0xC6, then
// one length byte. That form holds for bodies shorter than 192 bytes; the longest here has 36.
Bytes packet(std::uint8_t tag, const Bytes& body) {
    Bytes out{static_cast<std::uint8_t>(0xC0 | tag), static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The view borrows the text, so the string behind it must outlive its use. That is why the
// attachment texts below are named variables.
ByteView view(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

std::string armoured_message(const Bytes& b) {
    return "Hello\n-----BEGIN PGP MESSAGE-----\n\n" + base64_encode(b) + "\n-----END PGP MESSAGE-----\nBye\n";
}

TEST(EncryptionDetection, InlineMessagesAndPayloadAttachments) {
    // A version 6 session key packet: 33 counts the key version byte and the 32 fingerprint bytes
    // that follow, and the algorithm byte comes last.
    Bytes v6{6, 33, 6};
    v6.insert(v6.end(), 32, 0xAB);
    v6.push_back(25);
    // The version 3 packet carries an eight-byte key ID, 01 to 08, before its algorithm byte. The
    // tag 18 packet after the two session key packets is the encrypted data.
    const Bytes msg = cat({packet(1, {3, 1, 2, 3, 4, 5, 6, 7, 8, 18}), packet(1, v6), packet(18, {1, 2, 3})});
    const std::string body = armoured_message(msg);

    auto found = security_detect_encryption(std::nullopt, {}, body);
    ASSERT_TRUE(found && found->encryption);
    EXPECT_TRUE(found->encryption->inline_);
    EXPECT_TRUE(found->encryption->can_decrypt);
    EXPECT_FALSE(found->encryption->payload_attachment);
    // Recipients come in packet order and as hex: eight bytes give 16 digits for the first, and 32
    // bytes give 64 for the second.
    ASSERT_EQ(found->encryption->recipients.size(), 2u);
    EXPECT_EQ(found->encryption->recipients[0], "0102030405060708");
    EXPECT_EQ(found->encryption->recipients[1].size(), 64u);
    EXPECT_FALSE(found->signature);

    // An existing record keeps its signature; a BEGIN line alone finds nothing.
    MailSecurity with_sig;
    with_sig.signature = SignatureCheck{};
    EXPECT_TRUE(security_detect_encryption(with_sig, {}, body)->signature);
    EXPECT_FALSE(security_detect_encryption(std::nullopt, {}, std::string_view("-----BEGIN PGP MESSAGE-----")));
    // Undecodable armour: an inline record without recipients.
    auto broken = security_detect_encryption(std::nullopt, {},
                                             std::string_view("-----BEGIN PGP MESSAGE-----\n\n@@@\n-----END PGP MESSAGE-----"));
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->encryption->recipients.empty());

    const std::string version = "Version: 1\n";
    const std::string payload = "-----BEGIN PGP MESSAGE-----\n\nabc\n";
    // The expected indexes below are positions in this list. The untyped entry 0 holds the same
    // armour as entry 2, yet entry 2 is the one chosen for OpenPGP, and its type matches despite
    // the capitals and the name parameter.
    const std::vector<AttachmentView> atts = {
        {std::nullopt, view(payload)},
        {"application/pgp-encrypted", view(version)},
        {"Application/Octet-Stream; name=encrypted.asc", view(payload)},
        {"application/pkcs7-mime; smime-type=enveloped-data", view(payload)},
    };
    MailSecurity pgp;
    pgp.encryption = Encryption{Scheme::Openpgp, {}, true, std::nullopt, false};
    EXPECT_EQ(security_detect_encryption(pgp, atts, std::nullopt)->encryption->payload_attachment, 2u);
    MailSecurity smime;
    smime.encryption = Encryption{Scheme::Smime, {}, true, std::nullopt, false};
    // Entry 3 is chosen by its type, as its content is the same PGP armour as before.
    EXPECT_EQ(security_detect_encryption(smime, atts, std::nullopt)->encryption->payload_attachment, 3u);
    MailSecurity inline_pgp;
    inline_pgp.encryption = Encryption{Scheme::Openpgp, {"X"}, true, std::nullopt, true};
    // A record that is already inline comes back unchanged: recipient X is not replaced by those
    // in the body, and no payload index is added from the attachments.
    EXPECT_EQ(security_detect_encryption(inline_pgp, atts, body), inline_pgp);
    // With no attachment of a fitting type, the record is kept but its payload index stays empty.
    EXPECT_FALSE(security_detect_encryption(smime, {atts[0]}, std::nullopt)->encryption->payload_attachment);
}

TEST(DmarcPass, DomainOfTheAddress) {
    AuthResults pass;
    pass.dmarc = "pass";
    pass.dmarc_from = "Example.ORG.";
    EXPECT_TRUE(search::dmarc_passes_for_address(pass, " Alice <alice@example.org> "));
    EXPECT_FALSE(search::dmarc_passes_for_address(pass, "alice@other.org"));
    EXPECT_FALSE(search::dmarc_passes_for_address(pass, "no-at-sign"));
    // This record and the next two are copies of the passing one with a single field changed, so
    // the result can be traced to that field.
    AuthResults fail = pass;
    fail.dmarc = "fail";
    EXPECT_FALSE(search::dmarc_passes_for_address(fail, "alice@example.org"));
    AuthResults no_from = pass;
    no_from.dmarc_from.reset();
    EXPECT_FALSE(search::dmarc_passes_for_address(no_from, "alice@example.org"));
    AuthResults idn = pass;
    idn.dmarc_from = "xn--bcher-kva.example";
    // The address has the domain in UTF-8 and the results have it in Punycode, so one must be
    // converted before they compare equal. The literal is split because the c of "cher" is a hex
    // digit and would otherwise be read as part of the \xBC escape.
    EXPECT_TRUE(search::dmarc_passes_for_address(idn, "a@b\xC3\xBC" "cher.example"));
}

// A v4 key packet body: version, time, algorithm and some key bytes.
Bytes key_body(std::uint8_t seed) {
    Bytes b{4, 0x60, 0, 0, 0, 22};
    // Different seeds give different key bytes, so the primary key, the subkey and the second key
    // in the cases below are distinct.
    b.insert(b.end(), 20, seed);
    return b;
}

TEST(AutocryptCandidate, ChecksInOrder) {
    AuthResults pass;
    pass.dmarc = "pass";
    pass.dmarc_from = "example.org";
    // Tag 6 is a primary key, 14 a subkey, 2 a signature and 13 a user ID.
    const Bytes key = packet(6, key_body(1));
    const Bytes sub = packet(14, key_body(2));
    const Bytes sig = packet(2, {4, 0x13, 22, 8, 0, 0, 0, 0});
    const auto uid = [](std::string_view s) { return packet(13, text_bytes(s)); };
    struct Case {
        const char* name;
        Bytes data;
        std::optional<AuthResults> results;
        // Empty means that the key must be accepted.
        std::optional<AutocryptRefusal> refusal;
    };
    // The order of the checks shows in the pairs: junk without results is NotAuthenticated, while
    // the same junk with a pass is Malformed. One foreign or unreadable user ID refuses the key
    // even when another one matches.
    const std::vector<Case> cases = {
        {"accepted with subkey", cat({key, uid("A <alice@example.org>"), sig, sub, sig}), pass, std::nullopt},
        {"capital letters", cat({key, uid("ALICE@EXAMPLE.ORG")}), pass, std::nullopt},
        {"no results", cat({key, uid("alice@example.org")}), std::nullopt, AutocryptRefusal::NotAuthenticated},
        {"garbage, not authenticated first", text_bytes("junk"), std::nullopt, AutocryptRefusal::NotAuthenticated},
        {"garbage", text_bytes("junk"), pass, AutocryptRefusal::Malformed},
        {"two keys", cat({key, uid("alice@example.org"), packet(6, key_body(3))}), pass, AutocryptRefusal::NotOneKey},
        {"no key", cat({uid("alice@example.org")}), pass, AutocryptRefusal::NotOneKey},
        {"foreign second uid", cat({key, uid("alice@example.org"), uid("eve@evil.example")}), pass,
         AutocryptRefusal::AddressMismatch},
        {"uid without address", cat({key, uid("Alice")}), pass, AutocryptRefusal::AddressMismatch},
        {"uid not utf-8", cat({key, packet(13, {'a', 0xFF, '@', 'b'})}), pass, AutocryptRefusal::AddressMismatch},
        {"no uid", key, pass, AutocryptRefusal::AddressMismatch},
        {"v5 key", cat({packet(6, {5, 0, 0, 0, 0}), uid("alice@example.org")}), pass, AutocryptRefusal::Malformed},
    };
    for (const auto& c : cases) {
        // The sender is written with capitals that the user IDs in the table lack, so acceptance
        // also depends on comparing without regard to case.
        const auto r = autocrypt_key_candidate(c.data, "Alice@Example.org", c.results);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<AutocryptRefusal>(r)) << c.name;
            EXPECT_EQ(std::get<AutocryptRefusal>(r), *c.refusal) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.name;
            // An accepted key yields its fingerprint in hex: a version 4 fingerprint has 20 bytes,
            // hence 40 digits.
            EXPECT_EQ(std::get<std::string>(r).size(), 40u) << c.name;
        }
    }
    // This check takes neither a sender nor results and looks at the kinds of packets, so the user
    // ID a@b is fine here.
    EXPECT_TRUE(autocrypt_packets_importable(cat({key, uid("a@b"), sig, sub, sig})));
    EXPECT_FALSE(autocrypt_packets_importable(cat({key, packet(5, key_body(4))})));   // secret key
    EXPECT_FALSE(autocrypt_packets_importable(cat({key, packet(17, {1, 2, 3})})));    // user attribute
    EXPECT_FALSE(autocrypt_packets_importable(cat({key, packet(12, {1})})));          // trust packet
}

TEST(AutocryptImportAnswer, StatusFirst) {
    AutocryptImportResult imported{AutocryptImportResult::Status::Imported, "AB12", "", "", {}};
    AutocryptImportResult confirm{AutocryptImportResult::Status::ConfirmReplace, "", "OLD", "NEW", {}};
    AutocryptImportResult refused{AutocryptImportResult::Status::Refused, "", "", "", AutocryptRefusal::NotOneKey};
    // The members after the status depend on it. Fields that do not belong to the status, such as
    // the empty current and offered texts here, are left out and not written as empty strings.
    EXPECT_EQ(autocrypt_import_result_to_json(imported), R"({"status":"imported","fingerprint":"AB12"})");
    EXPECT_EQ(autocrypt_import_result_to_json(confirm), R"({"status":"confirmReplace","current":"OLD","offered":"NEW"})");
    EXPECT_EQ(autocrypt_import_result_to_json(refused), R"({"status":"refused","reason":"notOneKey"})");
}

}  // namespace
}  // namespace velta::mail
