// The transfer core's primitives against the committed outputs of other
// implementations, byte for byte, and their failures in three languages.

#include <gtest/gtest.h>

#include "veltatransfer/transfer_vectors.h"
#include "veltatransfer/pqc/hybrid.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {
namespace {

using transfer_test::fixed;
using transfer_test::FixedRandom;
using transfer_test::in_each_language;
using transfer_test::unhex;
using transfer_test::vectors;

// Copies a span into a vector so that fixed-size arrays and secret buffers compare directly with
// the vectors unhex returns, and a mismatch prints its bytes.
std::vector<std::uint8_t> to_vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Gives success a text of its own, so a call that should fail but succeeds shows up as a plain
// mismatch against the expected message.
template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? std::string("(succeeded)") : r.error().text();
}

TEST(PqcVectors, MlkemKeysEncapsulationAndDecapsulation) {
    for (const auto& v : vectors()["mlkem768"]) {
        const auto seed = fixed<64>(v["seed"]);
        EXPECT_EQ(mlkem768_public_key(seed), unhex(v["publicKey"]));
        // Encapsulation is repeatable only because its randomness comes from the vector.
        // FixedRandom throws if more bytes are drawn than the vector holds.
        FixedRandom random(unhex(v["encapsRandom"]));
        auto kem = mlkem768_encapsulate(unhex(v["publicKey"]), random);
        EXPECT_EQ(kem.ciphertext, unhex(v["ciphertext"]));
        EXPECT_EQ(to_vec(kem.shared.span()), unhex(v["sharedSecret"]));
        // Decapsulation starts from the 64-byte seed, not from an expanded private key, and takes
        // the ciphertext made just above, which closes the round trip.
        EXPECT_EQ(to_vec(mlkem768_decapsulate(seed, kem.ciphertext).span()), unhex(v["sharedSecret"]));
    }
}

TEST(PqcVectors, MldsaKeysAndDeterministicSignatures) {
    for (const auto& v : vectors()["mldsa65"]) {
        const auto seed = fixed<32>(v["seed"]);
        const auto pub = unhex(v["publicKey"]);
        EXPECT_EQ(mldsa65_public_key(seed), pub);
        for (const auto& s : v["signatures"]) {
            const auto message = unhex(s["message"]);
            // Signing takes a seed and a message but no random source, so its output can be
            // compared byte for byte. A randomized signature would still verify but fail the next
            // check.
            const auto sig = mldsa65_sign(seed, message);
            EXPECT_EQ(sig, unhex(s["signature"])) << "message of " << message.size() << " bytes";
            EXPECT_TRUE(mldsa65_verify(pub, message, sig));
        }
    }
}

TEST(PqcVectors, Ed25519AndX25519) {
    for (const auto& v : vectors()["ed25519"]) {
        const auto seed = fixed<32>(v["seed"]);
        EXPECT_EQ(to_vec(ed25519_public_key(seed)), unhex(v["publicKey"]));
        for (const auto& s : v["signatures"])
            EXPECT_EQ(to_vec(ed25519_sign(seed, unhex(s["message"]))), unhex(s["signature"]));
    }
    // The third secret is the second with its clamped bits flipped: same key.
    const auto& x = vectors()["x25519"];
    for (const auto& v : x) EXPECT_EQ(to_vec(x25519_public_key(fixed<32>(v["secret"]))), unhex(v["publicKey"]));
    // This compares two entries of the vector file. Together with the loop above, which matched
    // each computed key to its entry, it shows that clamping happens before the multiplication.
    EXPECT_EQ(x[1]["publicKey"], x[2]["publicKey"]);
    const auto& sh = vectors()["x25519Shared"];
    auto shared = x25519_shared(fixed<32>(sh["secret"]), fixed<32>(sh["peerPublic"]));
    // The result may be empty, so the test must stop here before dereferencing it.
    ASSERT_TRUE(shared);
    EXPECT_EQ(to_vec(shared->span()), unhex(sh["shared"]));
}

TEST(PqcVectors, HkdfExtractAndExpand) {
    for (const auto& v : vectors()["hkdf"]) {
        const auto ikm = unhex(v["ikm"]);
        // Keeps a null salt (absent) apart from a salt that is present but empty, since the two
        // reach the extract function as different arguments.
        std::optional<std::vector<std::uint8_t>> salt;
        if (!v["salt"].is_null()) salt = unhex(v["salt"]);
        const SecretBytes prk = salt ? hkdf_sha256_extract(ByteView(*salt), ikm) : hkdf_sha256_extract(std::nullopt, ikm);
        EXPECT_EQ(to_vec(prk.bytes()), unhex(v["prk"]));
        std::vector<std::vector<std::uint8_t>> parts;
        for (const auto& i : v["info"]) parts.push_back(unhex(i));
        // The info parts go in as a braced list, whose length is fixed where it is written, hence
        // one branch per count. A vector with three or more parts would land in the last branch
        // with no info, so it needs a branch of its own.
        auto okm = parts.size() == 2 ? hkdf_sha256_expand(prk.bytes(), {parts[0], parts[1]}, v["length"])
                   : parts.size() == 1 ? hkdf_sha256_expand(prk.bytes(), {parts[0]}, v["length"])
                                       : hkdf_sha256_expand(prk.bytes(), {}, v["length"]);
        ASSERT_TRUE(okm);
        EXPECT_EQ(to_vec(okm->bytes()), unhex(v["okm"]));
    }
}

TEST(Hkdf, SaltAndLengthLimits) {
    // HKDF replaces a missing salt with 32 zero bytes, and HMAC pads a short key with zeros to its
    // block size. Absent, all-zero and empty salts must therefore all give the same key.
    const std::vector<std::uint8_t> ikm(40, 7), zeros(32, 0), empty;
    const SecretBytes none = hkdf_sha256_extract(std::nullopt, ikm);
    EXPECT_EQ(to_vec(none.bytes()), to_vec(hkdf_sha256_extract(ByteView(zeros), ikm).bytes()));
    EXPECT_EQ(to_vec(none.bytes()), to_vec(hkdf_sha256_extract(ByteView(empty), ikm).bytes()));
    // The longest output is 255 blocks of 32 bytes, 255 × 32 = 8160. One byte more would need
    // block 256, which the one-byte block counter cannot number.
    EXPECT_TRUE(hkdf_sha256_expand(none.bytes(), {}, 8160));
    EXPECT_FALSE(hkdf_sha256_expand(none.bytes(), {}, 8161));
    // A length of zero counts as a success with an empty result, unlike a length over the limit,
    // which gives no result.
    auto nothing = hkdf_sha256_expand(none.bytes(), {}, 0);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST(PqcVectors, HybridEncapsulationWithFixedRandomness) {
    const auto& h = vectors()["hybrid"];
    const auto seed = fixed<64>(h["recipientMlkemSeed"]);
    const auto secret = fixed<32>(h["recipientX25519Secret"]);
    const KemPublicKeys keys = pqc_kem_keys_from_seed(seed, secret);
    FixedRandom random(unhex(h["random"]));
    auto enc = pqc_hybrid_encapsulate(keys.x25519, keys.mlkem768, random);
    ASSERT_TRUE(enc.ok()) << enc.error().text();
    // Both halves of the hybrid draw from this one source, so nothing may be left over. The
    // comparisons below also depend on the order of the draws, because swapped draws would change
    // the outputs.
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(enc->kem_ciphertext, unhex(h["ciphertext"]));
    EXPECT_EQ(to_vec(enc->ephemeral_public), unhex(h["ephemeralPublic"]));
    EXPECT_EQ(to_vec(enc->hybrid_key.span()), unhex(h["key"]));

    auto dec = pqc_hybrid_decapsulate(seed, secret, enc->ephemeral_public, enc->kem_ciphertext);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(to_vec(dec->span()), unhex(h["key"]));
    // Altered inputs of the right size give another key, not an error.
    auto ct = enc->kem_ciphertext;
    // ML-KEM answers a changed ciphertext of the right size with a pseudorandom secret instead of
    // an error. Callers learn of the change only when the derived key fails to open something.
    ct[100] ^= 1;
    auto altered_ct = pqc_hybrid_decapsulate(seed, secret, enc->ephemeral_public, ct);
    ASSERT_TRUE(altered_ct.ok());
    EXPECT_NE(to_vec(altered_ct->span()), unhex(h["key"]));
    auto eph = enc->ephemeral_public;
    // X25519 takes almost any 32 bytes as a public key, so a flipped bit leads to another shared
    // secret and not to a refusal.
    eph[3] ^= 1;
    auto altered_eph = pqc_hybrid_decapsulate(seed, secret, eph, enc->kem_ciphertext);
    ASSERT_TRUE(altered_eph.ok());
    EXPECT_NE(to_vec(altered_eph->span()), unhex(h["key"]));
}

TEST(HybridKem, FreshEncapsulationsShareNothing) {
    KemKeyPair pair = pqc_generate_kem_keys();
    // The seed and the X25519 secret alone must rebuild both public keys, so they are all a
    // recipient has to keep.
    EXPECT_TRUE(pqc_kem_keys_from_seed(pair.mlkem_seed.span(), pair.x25519_secret.span()) == pair.public_keys);
    // With no random source passed, each call draws fresh randomness, so two encapsulations to the
    // same recipient must differ in every output.
    auto a = pqc_hybrid_encapsulate(pair.public_keys.x25519, pair.public_keys.mlkem768);
    auto b = pqc_hybrid_encapsulate(pair.public_keys.x25519, pair.public_keys.mlkem768);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->kem_ciphertext, b->kem_ciphertext);
    EXPECT_NE(a->ephemeral_public, b->ephemeral_public);
    EXPECT_FALSE(a->hybrid_key == b->hybrid_key);
    // Opens the second encapsulation, showing that the pair still works after having been used for
    // an earlier one.
    auto opened = pqc_hybrid_decapsulate(pair.mlkem_seed.span(), pair.x25519_secret.span(), b->ephemeral_public,
                                         b->kem_ciphertext);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(*opened == b->hybrid_key);
}

TEST(HybridKem, FailuresInEachLanguage) {
    KemKeyPair pair = pqc_generate_kem_keys();
    const auto& keys = pair.public_keys;
    // Builds a deferred call. The inner lambda copies the key and the bytes because it runs long
    // after this function has returned, and it repeats the operation once per language so that the
    // text is made under that language.
    auto encapsulate = [&](const Key32& x, std::vector<std::uint8_t> mlkem) {
        return [=] { return error_of(pqc_hybrid_encapsulate(x, mlkem)); };
    };
    auto short_key = keys.mlkem768;
    short_key.pop_back();
    // The first coefficient set to 3329 (0xD01): bytes 01, xD.
    auto high = keys.mlkem768;
    // Coefficients are packed in 12 bits, low byte first: 0x01 + (0xD << 8) = 0xD01 = 3329. Valid
    // values stop at 3328. The high four bits of the second byte belong to the next coefficient
    // and are kept, so only one coefficient is out of range.
    high[0] = 0x01;
    high[1] = static_cast<std::uint8_t>((high[1] & 0xf0) | 0x0d);
    // Multiplying u = 0 by any secret gives an all-zero shared value, which must be refused
    // instead of being mixed into a key.
    const Key32 small_order{};  // u = 0
    std::vector<std::uint8_t> short_ct(1087, 1);

    struct Case {
        const char* what;
        std::function<std::string()> run;
        // Expected texts in the order in_each_language produces them: French, English, German.
        std::vector<std::string> want;
    };
    // The decapsulation cases capture locals by reference, so the table must not outlive this test
    // body.
    const std::vector<Case> cases = {
        {"1183-byte key", encapsulate(keys.x25519, short_key),
         {"clé ML-KEM destinataire de taille invalide (1183 ≠ 1184)",
          "recipient ML-KEM key has an invalid size (1183 ≠ 1184)",
          "ML-KEM-Schlüssel des Empfängers hat eine ungültige Größe (1183 ≠ 1184)"}},
        {"empty key", encapsulate(keys.x25519, {}),
         {"clé ML-KEM destinataire de taille invalide (0 ≠ 1184)", "recipient ML-KEM key has an invalid size (0 ≠ 1184)",
          "ML-KEM-Schlüssel des Empfängers hat eine ungültige Größe (0 ≠ 1184)"}},
        {"coefficient 3329", encapsulate(keys.x25519, high),
         {"clé ML-KEM destinataire invalide", "recipient ML-KEM key is invalid",
          "ML-KEM-Schlüssel des Empfängers ist ungültig"}},
        {"small-order X25519 key", encapsulate(small_order, keys.mlkem768),
         {"clé X25519 destinataire invalide", "recipient X25519 key is invalid",
          "X25519-Schlüssel des Empfängers ist ungültig"}},
        {"1087-byte ciphertext",
         [&] { return error_of(pqc_hybrid_decapsulate(pair.mlkem_seed.span(), pair.x25519_secret.span(), keys.x25519, short_ct)); },
         {"ciphertext ML-KEM de taille invalide (1087 ≠ 1088)", "ML-KEM ciphertext has an invalid size (1087 ≠ 1088)",
          "ML-KEM-Chiffretext hat eine ungültige Größe (1087 ≠ 1088)"}},
        {"small-order ephemeral key",
         [&] {
             // The ciphertext is filler of the right size, which ML-KEM does not reject, so the
             // error can come only from the ephemeral key.
             return error_of(pqc_hybrid_decapsulate(pair.mlkem_seed.span(), pair.x25519_secret.span(), small_order,
                                                    std::vector<std::uint8_t>(1088, 1)));
         },
         {"clé éphémère invalide", "invalid ephemeral key", "ungültiger ephemerer Schlüssel"}},
    };
    // The interface language is global and stays at German after each run, so a later test that
    // checks a text must set the language itself.
    for (const auto& c : cases) EXPECT_EQ(in_each_language(c.run), c.want) << c.what;
}

TEST(DualSignature, DeterministicAndVerifies) {
    SigningKeyPair pair = pqc_generate_signing_keys();
    const std::vector<std::uint8_t> empty, message(500, 0x42);
    for (const auto& m : {empty, message}) {
        // Signing the same message twice must give identical bytes in both halves, including for
        // the empty message.
        DualSignature a = pqc_dual_sign(pair.ed25519_seed.span(), pair.mldsa_seed.span(), m);
        DualSignature b = pqc_dual_sign(pair.ed25519_seed.span(), pair.mldsa_seed.span(), m);
        EXPECT_EQ(a.ed25519, b.ed25519);
        EXPECT_EQ(a.mldsa65, b.mldsa65);
        EXPECT_EQ(a.mldsa65.size(), 3309u);
        auto verified = pqc_dual_verify(pair.public_keys.ed25519, pair.public_keys.mldsa65, m, a.ed25519, a.mldsa65);
        EXPECT_TRUE(verified.ok()) << verified.error().text();
    }
}

// Positions of the first hint polynomial with two or more entries swapped.
std::vector<std::uint8_t> with_unordered_hint(std::vector<std::uint8_t> sig) {
    // An ML-DSA-65 signature is a 48-byte challenge hash, 5 × 640 = 3200 bytes of z, then the
    // hint: 55 position bytes and 6 counters, 3309 in all. So h is where the hint begins.
    const std::size_t h = 48 + 3200;
    std::size_t start = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        // Each counter is a running total, not a count per polynomial. With counters 4 and 9, the
        // second polynomial owns positions 4 to 8.
        const std::size_t end = sig[h + 55 + i];
        if (end - start >= 2) {
            // Positions within one polynomial must strictly increase, so swapping the first two
            // breaks the encoding while every size and counter stays valid.
            std::swap(sig[h + start], sig[h + start + 1]);
            return sig;
        }
        start = end;
    }
    // Marks the test as failed without stopping it. The signature is returned unchanged, so the
    // case using it then fails as well.
    ADD_FAILURE() << "no hint polynomial with two entries";
    return sig;
}

TEST(DualSignature, FailuresInOrderAndInEachLanguage) {
    SigningKeyPair pair = pqc_generate_signing_keys();
    SigningKeyPair other = pqc_generate_signing_keys();
    const std::vector<std::uint8_t> message{1, 2, 3}, changed{1, 2, 4};
    const DualSignature sig = pqc_dual_sign(pair.ed25519_seed.span(), pair.mldsa_seed.span(), message);
    const DualSignature elsewhere = pqc_dual_sign(pair.ed25519_seed.span(), pair.mldsa_seed.span(), changed);
    const auto& pub = pair.public_keys;
    // Same deferred form as in the hybrid failures: arguments are copied into the inner lambda, so
    // each case keeps its own altered bytes.
    auto verify = [&](const Key32& ed, std::vector<std::uint8_t> mldsa_key, std::vector<std::uint8_t> msg,
                      const Signature64& ed_sig, std::vector<std::uint8_t> mldsa_sig) {
        return [=] { return error_of(pqc_dual_verify(ed, mldsa_key, msg, ed_sig, mldsa_sig)); };
    };
    auto short_key = pub.mldsa65;
    short_key.pop_back();
    auto short_sig = sig.mldsa65;
    short_sig.pop_back();
    auto wide_z = sig.mldsa65;  // the first z coefficient packed as 0, that is γ1
    // In this set z coefficients take 20 bits and are stored as γ1 − z, with γ1 = 2^19 = 524288.
    // The first one fills bytes 48 and 49 and the low half of byte 50. Zero bits decode to 524288,
    // beyond the permitted bound. The high half of byte 50 starts the second coefficient and is
    // left alone.
    wide_z[48] = wide_z[49] = 0;
    wide_z[50] &= 0xf0;

    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::vector<std::string> want;
    };
    // Several cases fix the order of checks. With another message both halves are wrong, yet the
    // Ed25519 error is the one expected. With both the ML-DSA key and signature short, the key is
    // named.
    std::vector<Case> cases = {
        {"another message", verify(pub.ed25519, pub.mldsa65, changed, sig.ed25519, sig.mldsa65),
         {"signature Ed25519 invalide", "invalid Ed25519 signature", "ungültige Ed25519-Signatur"}},
        {"key size before signature size", verify(pub.ed25519, short_key, message, sig.ed25519, short_sig),
         {"clé ML-DSA de taille invalide", "ML-DSA key has an invalid size", "ML-DSA-Schlüssel hat eine ungültige Größe"}},
        {"3308-byte signature", verify(pub.ed25519, pub.mldsa65, message, sig.ed25519, short_sig),
         {"signature ML-DSA de taille invalide", "ML-DSA signature has an invalid size",
          "ML-DSA-Signatur hat eine ungültige Größe"}},
        {"unordered hint", verify(pub.ed25519, pub.mldsa65, message, sig.ed25519, with_unordered_hint(sig.mldsa65)),
         {"signature ML-DSA illisible", "unreadable ML-DSA signature", "unlesbare ML-DSA-Signatur"}},
        {"z out of range", verify(pub.ed25519, pub.mldsa65, message, sig.ed25519, wide_z),
         {"signature ML-DSA illisible", "unreadable ML-DSA signature", "unlesbare ML-DSA-Signatur"}},
        {"ML-DSA half over another message", verify(pub.ed25519, pub.mldsa65, message, sig.ed25519, elsewhere.mldsa65),
         {"signature ML-DSA invalide", "invalid ML-DSA signature", "ungültige ML-DSA-Signatur"}},
        {"another identity's ML-DSA key", verify(pub.ed25519, other.public_keys.mldsa65, message, sig.ed25519, sig.mldsa65),
         {"signature ML-DSA invalide", "invalid ML-DSA signature", "ungültige ML-DSA-Signatur"}},
    };
    // These 32-byte strings do not decode to a curve point, which has its own error, separate from
    // a signature that fails under a valid key.
    for (const auto& k : vectors()["ed25519NonPoints"])
        cases.push_back({"not a point", verify(fixed<32>(k), pub.mldsa65, message, sig.ed25519, sig.mldsa65),
                         {"clé Ed25519 invalide", "invalid Ed25519 key", "ungültiger Ed25519-Schlüssel"}});
    for (const auto& c : cases) EXPECT_EQ(in_each_language(c.run), c.want) << c.what;
}

TEST(DualSignature, SmallOrderEd25519KeyIsAPoint) {
    // The identity point (y = 1) decodes; only the signature can fail.
    Key32 identity{};
    // The y coordinate is stored low byte first, so a leading 1 followed by zeros is y = 1.
    identity[0] = 1;
    const std::vector<std::uint8_t> m{9};
    const Signature64 zero{};
    // Only the English text is compared here, and an earlier test may have left another language
    // set.
    set_ui_language(UiLanguage::English);
    // The ML-DSA key has the right size, 1952 bytes, but the ML-DSA signature is empty. Getting
    // the Ed25519 error shows that this half is judged before the size of the other signature.
    EXPECT_EQ(error_of(pqc_dual_verify(identity, std::vector<std::uint8_t>(1952), m, zero, {})),
              "invalid Ed25519 signature");
}

TEST(Aead, SealsOpensAndRefusesAlteredInput) {
    std::array<std::uint8_t, 32> key{};
    key[0] = 1;
    std::array<std::uint8_t, 12> nonce{};
    nonce[11] = 2;
    auto empty = aead_encrypt(key, nonce, {});
    ASSERT_TRUE(empty.ok());
    // Sealing nothing still yields the 16-byte authentication tag.
    EXPECT_EQ(empty->size(), 16u);
    const std::vector<std::uint8_t> plain(1000, 0x5a);
    auto sealed = aead_encrypt(key, nonce, plain);
    ASSERT_TRUE(sealed.ok());
    auto opened = aead_decrypt(key, nonce, *sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(to_vec(opened->bytes()), plain);

    auto other_key = key;
    other_key[5] = 9;
    auto other_nonce = nonce;
    other_nonce[0] = 1;
    auto flipped = *sealed;
    flipped[10] ^= 1;
    // One byte less than a tag, so it cannot be a sealed message of any length.
    const std::vector<std::uint8_t> fifteen(15, 0);
    // Short input, wrong key, wrong nonce and altered bytes all share one text, since a failed tag
    // check cannot tell which of them was at fault.
    const std::vector<std::string> want = {"échec du déchiffrement AES-GCM (données altérées ou mauvaise clé)",
                                           "AES-GCM decryption failed (tampered data or wrong key)",
                                           "AES-GCM-Entschlüsselung fehlgeschlagen (Daten verändert oder falscher Schlüssel)"};
    EXPECT_EQ(in_each_language([&] { return error_of(aead_decrypt(key, nonce, fifteen)); }), want);
    EXPECT_EQ(in_each_language([&] { return error_of(aead_decrypt(other_key, nonce, *sealed)); }), want);
    EXPECT_EQ(in_each_language([&] { return error_of(aead_decrypt(key, other_nonce, *sealed)); }), want);
    // A single flipped bit must make the whole message fail, with no partial plaintext returned.
    EXPECT_EQ(in_each_language([&] { return error_of(aead_decrypt(key, nonce, flipped)); }), want);
}

}  // namespace
}  // namespace velta::transfer
