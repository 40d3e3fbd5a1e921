// Public bundles: built byte for byte the same every time, in the key order
// of the export, and checked before use; every refusal in three languages.

#include <gtest/gtest.h>

#include "core/base64.h"
#include "json/convert.h"
#include "veltatransfer/bundle/bundle_check.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/pqc/hybrid.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

using transfer_test::in_each_language;

// Reduces the outcome to one string, "ok" or the refusal in the current UI language, so cases can
// be compared as text.
std::string check(const PublicBundle& b) {
    auto r = verify_published_identity(b);
    return r.ok() ? std::string("ok") : r.error().text();
}

std::string b64(std::vector<std::uint8_t> v) { return base64_encode(v); }
// For valid base64 only: the result is dereferenced without a look at its error.
std::vector<std::uint8_t> unb64(const std::string& t) { return *base64_decode(t); }

// Two identities from fixed seeds, so keys, fingerprints and signatures are the same on every run.
// Each array sets its first byte and leaves the rest zero; the eight first bytes differ, so alice
// and bob share no key.
class Bundles : public ::testing::Test {
protected:
    const VltrIdentity alice = VltrIdentity::from_seeds("alice@example.org", "t", std::array<std::uint8_t, 32>{1},
                                                        std::array<std::uint8_t, 64>{2}, std::array<std::uint8_t, 32>{3},
                                                        std::array<std::uint8_t, 32>{4});
    const VltrIdentity bob = VltrIdentity::from_seeds("bob@example.org", "t", std::array<std::uint8_t, 32>{5},
                                                      std::array<std::uint8_t, 64>{6}, std::array<std::uint8_t, 32>{7},
                                                      std::array<std::uint8_t, 32>{8});
};

TEST_F(Bundles, SameBundleEveryTimeWithItsLengthsAndOrder) {
    const PublicBundle a = vltr_public_bundle(alice);
    // The text includes the self-signature, so this also requires both signature schemes to sign
    // deterministically. A randomised ML-DSA signature would make the two texts differ.
    EXPECT_EQ(json::to_pretty_text(a), json::to_pretty_text(vltr_public_bundle(alice)));
    EXPECT_EQ(a.fingerprint, vltr_identity_fingerprint(alice));
    // Base64 turns each started group of 3 bytes into 4 characters. A 32-byte key gives 11 groups,
    // so 44; 1184 bytes of ML-KEM give 395 groups, so 1580; 1952 bytes of ML-DSA give 651, so
    // 2604; the 3373-byte signature gives 1125, so 4500.
    const std::vector<std::pair<std::string, std::size_t>> lengths = {
        {a.encryption.x25519, 44}, {a.encryption.mlkem768, 1580}, {a.signing.ed25519, 44},
        {a.signing.mldsa65, 2604}, {a.self_sig, 4500}};
    for (const auto& [text, n] : lengths) EXPECT_EQ(text.size(), n);
    // The padding pins the exact size, which the length alone leaves open by up to two bytes. 32,
    // 1184 and 1952 each leave 2 bytes over, hence one "="; 3373 leaves 1, hence two.
    EXPECT_TRUE(a.encryption.mlkem768.ends_with("=") && !a.encryption.mlkem768.ends_with("=="));
    EXPECT_TRUE(a.encryption.x25519.ends_with("=") && !a.encryption.x25519.ends_with("=="));
    EXPECT_TRUE(a.signing.mldsa65.ends_with("=") && !a.signing.mldsa65.ends_with("=="));
    EXPECT_TRUE(a.self_sig.ends_with("=="));
    // The first 64 bytes are the Ed25519 signature of the self-signature message.
    const auto sig = unb64(a.self_sig);
    // 64 bytes of Ed25519 followed by 3309 of ML-DSA. The span below needs at least the first 64.
    ASSERT_EQ(sig.size(), 3373u);
    EXPECT_TRUE(ed25519_verify(alice.ed25519_public, vltr_selfsig_message(alice.email, public_key_bytes(alice)),
                               std::span<const std::uint8_t, 64>(sig.data(), 64)));
    const std::string compact = json::to_text(a);
    std::size_t at = 0;
    for (const char* key : {"\"email\"", "\"fingerprint\"", "\"encryption\"", "\"x25519\"", "\"mlkem768\"", "\"signing\"",
                            "\"ed25519\"", "\"mldsa65\"", "\"selfSig\""}) {
        // Each search starts from the beginning of the text, so a key out of order is found at a
        // smaller offset than the one before it. The quotes in the pattern keep it from matching
        // inside a base64 value.
        const std::size_t next = compact.find(key);
        ASSERT_NE(next, std::string::npos) << key;
        EXPECT_GT(next + 1, at) << key;
        at = next;
    }
    EXPECT_EQ(check(a), "ok");
    // Capitals stay as the identity holds them and still verify.
    const VltrIdentity capital = VltrIdentity::from_seeds("Alice@Example.org", "t", alice.x25519_secret.span(),
                                                          alice.mlkem_seed.span(), alice.ed25519_seed.span(),
                                                          alice.mldsa_seed.span());
    const PublicBundle c = vltr_public_bundle(capital);
    EXPECT_EQ(c.email, "Alice@Example.org");
    // Same seeds, other capitals, same fingerprint: the case of the address does not enter it.
    EXPECT_EQ(c.fingerprint, a.fingerprint);
    EXPECT_EQ(check(c), "ok");
}

// Each case alters one field of a bundle that passes, so the refusal can come only from that
// field. The wanted texts stand in the order French, English, German. Key sizes are checked before
// the fingerprint: a 31-byte X25519 key also changes the fingerprint, yet the size is what gets
// reported. Altered self-signatures get past the fingerprint, which does not cover them.
TEST_F(Bundles, RefusedBundlesInEachLanguage) {
    const PublicBundle good = vltr_public_bundle(alice);
    // Edits a copy, so the cases do not affect one another.
    auto changed = [&](auto edit) {
        PublicBundle b = good;
        edit(b);
        return b;
    };
    std::string lower_fp = good.fingerprint;
    // The cast avoids passing a negative char to tolower, which is undefined.
    for (char& ch : lower_fp) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto kem = unb64(good.encryption.mlkem768);
    // One flipped bit keeps the length at 1184, so the size check passes and the fingerprint has
    // to catch it.
    kem[600] ^= 1;
    auto short_kem = unb64(good.encryption.mlkem768);
    short_kem.pop_back();
    auto short_dsa = unb64(good.signing.mldsa65);
    short_dsa.pop_back();
    auto sig = unb64(good.self_sig);
    // Right length but wrong signer, so it passes the size checks and fails at the Ed25519 half.
    const auto bob_sig = unb64(vltr_public_bundle(bob).self_sig);

    struct Case {
        const char* what;
        PublicBundle bundle;
        std::vector<std::string> want;
    };
    const std::vector<std::string> inconsistent = {"empreinte du bundle incohérente", "inconsistent bundle fingerprint",
                                                   "inkonsistenter Fingerabdruck des Bundles"};
    // "Invalid symbol 64" names the character code of "@". With the self-signature cut to 63 bytes
    // the Ed25519 half is incomplete; with 64 that half is whole and valid, but nothing remains
    // for ML-DSA, so its size is refused instead.
    const std::vector<Case> cases = {
        {"lower-case fingerprint", changed([&](PublicBundle& b) { b.fingerprint = lower_fp; }), inconsistent},
        {"one ML-KEM byte", changed([&](PublicBundle& b) { b.encryption.mlkem768 = b64(kem); }), inconsistent},
        {"trailing space", changed([&](PublicBundle& b) { b.email += " "; }), inconsistent},
        {"31-byte X25519 key", changed([&](PublicBundle& b) { b.encryption.x25519 = b64(std::vector<std::uint8_t>(31)); }),
         {"clé X25519 de taille invalide", "X25519 key has an invalid size", "X25519-Schlüssel hat eine ungültige Größe"}},
        {"Ed25519 key not base64", changed([&](PublicBundle& b) { b.signing.ed25519 = "@@@@"; }),
         {"base64 invalide: Invalid symbol 64, offset 0.", "invalid base64: Invalid symbol 64, offset 0.",
          "ungültiges Base64: Invalid symbol 64, offset 0."}},
        {"1183-byte ML-KEM key", changed([&](PublicBundle& b) { b.encryption.mlkem768 = b64(short_kem); }),
         {"clé ML-KEM de taille invalide", "ML-KEM key has an invalid size", "ML-KEM-Schlüssel hat eine ungültige Größe"}},
        {"1951-byte ML-DSA key", changed([&](PublicBundle& b) { b.signing.mldsa65 = b64(short_dsa); }),
         {"clé ML-DSA de taille invalide", "ML-DSA key has an invalid size", "ML-DSA-Schlüssel hat eine ungültige Größe"}},
        {"63-byte self-signature",
         changed([&](PublicBundle& b) { b.self_sig = b64(std::vector<std::uint8_t>(sig.begin(), sig.begin() + 63)); }),
         {"auto-signature tronquée", "truncated self-signature", "abgeschnittene Eigensignatur"}},
        {"64-byte self-signature",
         changed([&](PublicBundle& b) { b.self_sig = b64(std::vector<std::uint8_t>(sig.begin(), sig.begin() + 64)); }),
         {"auto-signature invalide: signature ML-DSA de taille invalide",
          "invalid self-signature: ML-DSA signature has an invalid size",
          "ungültige Eigensignatur: ML-DSA-Signatur hat eine ungültige Größe"}},
        {"another identity's self-signature", changed([&](PublicBundle& b) { b.self_sig = b64(bob_sig); }),
         {"auto-signature invalide: signature Ed25519 invalide", "invalid self-signature: invalid Ed25519 signature",
          "ungültige Eigensignatur: ungültige Ed25519-Signatur"}},
    };
    for (const auto& c : cases) EXPECT_EQ(in_each_language([&] { return check(c.bundle); }), c.want) << c.what;
    // The self-signature was made over the lower-case address and still verifies, so case is
    // folded there too. Spaces are not trimmed, as the trailing-space case shows.
    EXPECT_EQ(check(changed([](PublicBundle& b) { b.email = "ALICE@EXAMPLE.ORG"; })), "ok");
}

TEST_F(Bundles, BytesMovedBetweenAddressAndKeysAreRefused) {
    // Without exact key sizes, the last letter of the address moved into the
    // X25519 key, and that key's last byte into the ML-KEM key, keeps the
    // concatenation, hence the fingerprint and the self-signature.
    const PublicBundle good = vltr_public_bundle(alice);
    PublicBundle shifted = good;
    shifted.email = good.email.substr(0, good.email.size() - 1);
    // "g", the last letter of the address, plus the first 31 bytes of the key: again 32 bytes, so
    // the X25519 size check cannot notice the shift.
    std::vector<std::uint8_t> x{static_cast<std::uint8_t>(good.email.back())};
    x.insert(x.end(), alice.x25519_public.begin(), alice.x25519_public.end() - 1);
    std::vector<std::uint8_t> kem{alice.x25519_public.back()};
    // The byte pushed out of the X25519 key goes in front of all 1184 ML-KEM bytes, which makes
    // 1185. This is the only field whose length gives the shift away.
    kem.insert(kem.end(), alice.mlkem_public.begin(), alice.mlkem_public.end());
    shifted.encryption = {b64(x), b64(kem)};
    set_ui_language(UiLanguage::English);
    // Confirms the premise: the shifted fields give the same fingerprint. The refusal below
    // therefore rests on the key size alone.
    EXPECT_EQ(vltr_identity_fingerprint(shifted.email, {x, kem, alice.ed25519_public, alice.mldsa_public}),
              good.fingerprint);
    EXPECT_EQ(check(shifted), "ML-KEM key has an invalid size");
}

// Signs with the secret seeds and verifies with nothing but the published bundle, then checks that
// the decoded keys equal those of the identity.
TEST_F(Bundles, SignatureByTheBundleOwner) {
    const PublicBundle good = vltr_public_bundle(alice);
    // Same bytes in another order, so only the content tells the two messages apart, not the
    // length.
    const std::vector<std::uint8_t> header{1, 2, 3}, other{3, 2, 1};
    const DualSignature sig = pqc_dual_sign(alice.ed25519_seed.span(), alice.mldsa_seed.span(), header);
    EXPECT_TRUE(verify_bundle_signature(good, header, sig.ed25519, sig.mldsa65).ok());
    set_ui_language(UiLanguage::English);
    // Both halves are wrong for this message; the Ed25519 one is reported.
    EXPECT_EQ(verify_bundle_signature(good, other, sig.ed25519, sig.mldsa65).error().text(), "invalid Ed25519 signature");
    auto keys = bundle_signing_keys(good);
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(keys->ed25519, alice.ed25519_public);
    EXPECT_EQ(*bundle_x25519_key(good), alice.x25519_public);
}

}  // namespace
}  // namespace velta::transfer
