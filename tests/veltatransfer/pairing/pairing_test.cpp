// Pairing: the comparison code against an independent computation, sealing
// to one-time keys and opening, and the key transfer of one identity with
// its double fingerprint check; every refusal in three languages.

#include <gtest/gtest.h>

#include <set>

#include "core/base64.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/pairing/key_transfer.h"
#include "veltatransfer/pairing/pairing_code.h"
#include "veltatransfer/pairing/pairing_seal.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

using transfer_test::fixed;
using transfer_test::in_each_language;
using transfer_test::vectors;
using Bytes = std::vector<std::uint8_t>;

// Builds what the sending side receives: the public halves only, each in base64.
EphPub eph_pub_of(const KemKeyPair& pair) {
    return {base64_encode(pair.public_keys.x25519), base64_encode(pair.public_keys.mlkem768)};
}

// A call that wrongly succeeds yields a text no error has, so the comparison fails and shows what
// happened, with no access to a missing error.
template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? std::string("(succeeded)") : r.error().text();
}

// Copies the secret into a plain vector so that it can be compared and printed.
Bytes bytes_of(const SecretBytes& s) { return {s.bytes().begin(), s.bytes().end()}; }

TEST(PairingCode, MatchesTheIndependentComputationAndItsForm) {
    const auto& v = vectors()["identity"];
    // Fixed seeds give the same public keys on every run, which is what makes a stored code
    // comparable.
    const KemPublicKeys keys = pqc_kem_keys_from_seed(fixed<64>(v["mlkemSeed"]), fixed<32>(v["x25519Secret"]));
    EXPECT_EQ(pairing_code(keys.x25519, keys.mlkem768), v["pairingCode"]);
    // The order of the two keys counts. Both devices have to put X25519 first, or they would show
    // different codes for the same keys.
    EXPECT_NE(pairing_code(keys.mlkem768, keys.x25519), v["pairingCode"]);
    const EphPub eph{base64_encode(keys.x25519), base64_encode(keys.mlkem768)};
    EXPECT_EQ(*pairing_code_from_b64(eph), v["pairingCode"]);
    // White space around either key is stripped before decoding and does not change the code.
    EXPECT_EQ(*pairing_code_from_b64(EphPub{" " + eph.x25519 + "\n", "\t" + eph.mlkem768}), v["pairingCode"]);

    std::set<char> seen;
    // i stays below 256, so the counter does not wrap; the second input does, as 40 * 7 = 280
    // becomes 24. The inputs are fixed, so the set of characters is the same on every run.
    for (std::uint8_t i = 0; i < 200; ++i) {
        const std::string code = pairing_code(Bytes{i}, Bytes{static_cast<std::uint8_t>(i * 7)});
        // Two groups of five symbols with a hyphen at index 5 make 11 characters.
        ASSERT_EQ(code.size(), 11u);
        EXPECT_EQ(code[5], '-');
        for (std::size_t k = 0; k < code.size(); ++k)
            if (k != 5) seen.insert(code[k]);
    }
    // Index 5 was left out of the set, so finding '-' here would mean a hyphen in the wrong place.
    // The four letters are those easily misread or mistaken when a code is compared by eye or read
    // aloud.
    for (char c : {'I', 'L', 'O', 'U', '-'}) EXPECT_FALSE(seen.count(c)) << c;
    // 200 codes give 2000 symbols, plenty to meet all 32 of the alphabet, and more than 32 would
    // mean a foreign character.
    EXPECT_EQ(seen.size(), 32u);
}

TEST(PairingCode, Base64IsReadStrictlyButLengthsAreNotChecked) {
    // The code is computed over whatever bytes were decoded. Wrong key lengths are refused later,
    // by pairing_seal.
    const EphPub short_key{base64_encode(Bytes(31, 1)), base64_encode(Bytes(5, 2))};
    EXPECT_TRUE(pairing_code_from_b64(short_key).ok());
    // 32 bytes encode to 44 characters of which the last is one "=", so pop_back removes just the
    // padding and leaves the data complete.
    std::string unpadded = base64_encode(Bytes(32, 1));
    unpadded.pop_back();
    // The second key is valid base64, so the error can only come from the first. in_each_language
    // returns the texts in the order French, English, German.
    EXPECT_EQ(in_each_language([&] { return error_of(pairing_code_from_b64(EphPub{unpadded, "AAAA"})); }),
              (std::vector<std::string>{"base64 invalide: Invalid padding", "invalid base64: Invalid padding",
                                        "ungültiges Base64: Invalid padding"}));
}

TEST(PairingSeal, RoundTripsEmptyAndLargePlaintexts) {
    const KemKeyPair pair = pqc_generate_kem_keys();
    // The two ends of the range: nothing at all, and 1 MiB.
    for (const Bytes& plain : {Bytes{}, Bytes(1 << 20, 0xa5)}) {
        auto sealed = pairing_seal(plain, eph_pub_of(pair));
        ASSERT_TRUE(sealed.ok()) << sealed.error().text();
        // Plain sealing leaves the fingerprint empty; seal_key_transfer is what fills it in.
        EXPECT_EQ(sealed->fingerprint, "");
        // The text lengths fix the binary ones: 32 bytes make 44 base64 characters, the 1088 of
        // the ML-KEM ciphertext make 1452, and the 12 of the nonce make 16.
        EXPECT_EQ(sealed->eph_x25519.size(), 44u);
        EXPECT_EQ(sealed->mlkem_ct.size(), 1452u);
        EXPECT_EQ(sealed->nonce.size(), 16u);
        // AES-GCM adds a 16-byte tag and no padding, so an empty plaintext still gives 16 bytes to
        // authenticate.
        EXPECT_EQ(base64_decode(sealed->ciphertext)->size(), plain.size() + 16);
        auto opened = pairing_open(*sealed, pair);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        EXPECT_EQ(bytes_of(*opened), plain);
    }
    const Bytes plain{1, 2, 3};
    auto a = pairing_seal(plain, eph_pub_of(pair));
    auto b = pairing_seal(plain, eph_pub_of(pair));
    ASSERT_TRUE(a.ok() && b.ok());
    // Every sealing draws a new ephemeral key, a new ML-KEM encapsulation and a new nonce, so
    // equal plaintexts for the same peer share no visible field.
    EXPECT_NE(a->eph_x25519, b->eph_x25519);
    EXPECT_NE(a->mlkem_ct, b->mlkem_ct);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);
    // The fingerprint is not read.
    Envelope named = *a;
    named.fingerprint = "anything";
    // Comparing the fingerprint is the task of open_key_transfer, one layer above.
    EXPECT_TRUE(pairing_open(named, pair).ok());
}

TEST(PairingSeal, RefusalsInEachLanguage) {
    const KemKeyPair pair = pqc_generate_kem_keys();
    const KemKeyPair other = pqc_generate_kem_keys();
    const EphPub peer = eph_pub_of(pair);
    // The one valid envelope that each opening case starts from; the edits work on copies, so
    // cases do not influence each other.
    const Envelope good = *pairing_seal(Bytes{9, 8, 7}, peer);
    // Returns a call to be run later and captures the peer by value, since the temporary passed in
    // is gone by then.
    auto seal = [&](EphPub p) { return [=] { return error_of(pairing_seal(Bytes{1}, p)); }; };
    // The edit is applied once, while the table is built, so all three languages open the same
    // damaged envelope. The key pair is held by pointer, which is valid because pair and other
    // outlive the table.
    auto open = [&](auto edit, const KemKeyPair* with = nullptr) {
        Envelope e = good;
        edit(e);
        const KemKeyPair* own = with ? with : &pair;
        return [e, own] { return error_of(pairing_open(e, *own)); };
    };
    // Changes one bit of the decoded bytes and encodes again. The text stays valid base64 of the
    // same length, so the size and format checks pass and the refusal must come from decryption.
    auto flip = [](const std::string& b64, std::size_t at) {
        Bytes raw = *base64_decode(b64);
        raw[at] ^= 1;
        return base64_encode(raw);
    };
    const std::vector<std::string> bad_x25519 = {"clé X25519 éphémère invalide", "invalid ephemeral X25519 key",
                                                 "ungültiger ephemerer X25519-Schlüssel"};
    const std::vector<std::string> bad_envelope_key = {"clé éphémère d'enveloppe invalide", "invalid envelope ephemeral key",
                                                       "ungültiger ephemerer Umschlag-Schlüssel"};
    // One message serves for a changed ephemeral key, changed ciphertext and a foreign key pair,
    // since all of them end in a tag that does not match.
    const std::vector<std::string> aes = {"échec du déchiffrement AES-GCM (données altérées ou mauvaise clé)",
                                          "AES-GCM decryption failed (tampered data or wrong key)",
                                          "AES-GCM-Entschlüsselung fehlgeschlagen (Daten verändert oder falscher Schlüssel)"};
    const std::vector<std::string> bad_nonce = {"nonce invalide", "invalid nonce", "ungültige Nonce"};
    Bytes short_kem = *base64_decode(peer.mlkem768);
    short_kem.pop_back();

    // The case holds a function and not a finished text, because the error has to be produced anew
    // under each language.
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::vector<std::string> want;
    };
    // The nonce must be exactly 12 bytes, so 11 and 16 are both refused. With another key pair,
    // ML-KEM does not report an error: a wrong key yields a different shared secret, and the
    // mismatch shows only at the AES-GCM tag. The same holds for the changed ephemeral key, which
    // is still a usable key but leads to another secret.
    const std::vector<Case> cases = {
        // Refused before any ML-KEM work: the ML-KEM text is not even base64.
        {"31-byte peer key", seal({base64_encode(Bytes(31, 1)), "!"}), bad_x25519},
        {"33-byte peer key", seal({base64_encode(Bytes(33, 1)), "!"}), bad_x25519},
        {"1183-byte peer ML-KEM key", seal({peer.x25519, base64_encode(short_kem)}),
         {"clé ML-KEM destinataire de taille invalide (1183 ≠ 1184)",
          "recipient ML-KEM key has an invalid size (1183 ≠ 1184)",
          "ML-KEM-Schlüssel des Empfängers hat eine ungültige Größe (1183 ≠ 1184)"}},
        {"small-order peer key", seal({base64_encode(Bytes(32, 0)), peer.mlkem768}),
         {"clé X25519 destinataire invalide", "recipient X25519 key is invalid",
          "X25519-Schlüssel des Empfängers ist ungültig"}},
        {"33-byte ephemeral key", open([](Envelope& e) { e.eph_x25519 = base64_encode(Bytes(33, 4)); }), bad_envelope_key},
        {"small-order ephemeral key", open([](Envelope& e) { e.eph_x25519 = base64_encode(Bytes(32, 0)); }),
         bad_envelope_key},
        {"changed ephemeral key", open([&](Envelope& e) { e.eph_x25519 = flip(e.eph_x25519, 2); }), aes},
        {"1087-byte ML-KEM ciphertext", open([](Envelope& e) { e.mlkem_ct = base64_encode(Bytes(1087, 4)); }),
         {"ciphertext ML-KEM de taille invalide (1087 ≠ 1088)", "ML-KEM ciphertext has an invalid size (1087 ≠ 1088)",
          "ML-KEM-Chiffretext hat eine ungültige Größe (1087 ≠ 1088)"}},
        {"16-byte nonce", open([](Envelope& e) { e.nonce = base64_encode(Bytes(16, 4)); }), bad_nonce},
        {"11-byte nonce", open([](Envelope& e) { e.nonce = base64_encode(Bytes(11, 4)); }), bad_nonce},
        {"changed ciphertext byte", open([&](Envelope& e) { e.ciphertext = flip(e.ciphertext, 1); }), aes},
        {"another key pair", open([](Envelope&) {}, &other), aes},
        {"ciphertext not base64", open([](Envelope& e) { e.ciphertext = "QQ"; }),
         {"base64 invalide: Invalid padding", "invalid base64: Invalid padding", "ungültiges Base64: Invalid padding"}},
    };
    for (const auto& c : cases) EXPECT_EQ(in_each_language(c.run), c.want) << c.what;
}

// A hand-made TransferSeeds record: each field after its one-byte length.
Bytes seeds_record(std::vector<Bytes> fields) {
    Bytes out;
    for (const auto& f : fields) {
        // One byte is enough only for lengths below 128, because from 0x80 on the high bit
        // announces a further length byte. The longest seed has 64 bytes.
        out.push_back(static_cast<std::uint8_t>(f.size()));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}
Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// The receiver's keys are new for each test, while the identity comes from fixed seeds and so has
// the same fingerprint on every run.
class KeyTransfer : public ::testing::Test {
protected:
    const KemKeyPair receiver = pqc_generate_kem_keys();
    // Each array sets its first byte and leaves the rest zero, so the four seeds differ from each
    // other. The capitals in the address and the fraction in the date are there to show later that
    // both travel unchanged.
    const VltrIdentity id = VltrIdentity::from_seeds("Alice@Example.org", "2025-01-02T03:04:05.5+00:00",
                                                     std::array<std::uint8_t, 32>{1}, std::array<std::uint8_t, 64>{2},
                                                     std::array<std::uint8_t, 32>{3}, std::array<std::uint8_t, 32>{4});
    // The record is sealed correctly whatever it contains, so the envelope always opens and a
    // refusal must come from reading the record or from the fingerprint check.
    std::string open_crafted(const Bytes& record, const std::string& fingerprint) {
        Envelope e = *pairing_seal(record, eph_pub_of(receiver));
        e.fingerprint = fingerprint;
        return error_of(open_key_transfer(e, receiver));
    }
};

TEST_F(KeyTransfer, OpensToTheSentIdentity) {
    auto sealed = seal_key_transfer(id, eph_pub_of(receiver));
    ASSERT_TRUE(sealed.ok());
    // The envelope carries the fingerprint in the clear, beside the sealed record that holds it
    // again.
    EXPECT_EQ(sealed->fingerprint, vltr_identity_fingerprint(id));
    auto opened = open_key_transfer(*sealed, receiver);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    // Computed anew from the received keys, not copied from the envelope.
    EXPECT_EQ(vltr_identity_fingerprint(*opened), sealed->fingerprint);
    // The address keeps its capitals and the date its ".5": neither is normalised on the way.
    EXPECT_EQ(opened->email, "Alice@Example.org");
    EXPECT_EQ(opened->created_at, "2025-01-02T03:04:05.5+00:00");
    EXPECT_TRUE(opened->mldsa_seed == id.mldsa_seed);

    // The record: seven length-prefixed fields, the seeds after 0x20, 0x40, 0x20, 0x20.
    const std::string fp = vltr_identity_fingerprint(id);
    const Bytes encoded = bytes_of(encode_transfer_seeds(id, fp));
    // The field order is part of the format: address, date, fingerprint, then the X25519, ML-KEM,
    // Ed25519 and ML-DSA secrets. Three seeds have 32 bytes, so exchanging two of them would not
    // be caught by a size check.
    Bytes want = seeds_record({text(id.email), text(id.created_at), text(fp), Bytes(id.x25519_secret.data(), id.x25519_secret.data() + 32),
                               Bytes(id.mlkem_seed.data(), id.mlkem_seed.data() + 64),
                               Bytes(id.ed25519_seed.data(), id.ed25519_seed.data() + 32),
                               Bytes(id.mldsa_seed.data(), id.mldsa_seed.data() + 32)});
    EXPECT_EQ(encoded, want);
    // Bytes after the seventh field are ignored.
    want.insert(want.end(), {1, 2, 3});
    // error_of returns this text when opening worked, so here it is the wanted outcome.
    EXPECT_EQ(open_crafted(want, fp), "(succeeded)");
}

TEST_F(KeyTransfer, RefusalsInEachLanguage) {
    const std::string fp = vltr_identity_fingerprint(id);
    auto sealed = *seal_key_transfer(id, eph_pub_of(receiver));
    // Changes only the visible fingerprint and leaves the sealed record as it was, so decryption
    // succeeds and the comparison has to refuse.
    auto with_fingerprint = [&](std::string f) {
        Envelope e = sealed;
        e.fingerprint = std::move(f);
        return [this, e] { return error_of(open_key_transfer(e, receiver)); };
    };
    const std::vector<std::string> inconsistent = {"empreinte incohérente : transfert corrompu ou falsifié",
                                                   "inconsistent fingerprint: transfer corrupted or tampered with",
                                                   "inkonsistenter Fingerabdruck: Übertragung beschädigt oder manipuliert"};
    // An empty fingerprint, as plain pairing_seal leaves it, is a mismatch and does not mean "skip
    // the check".
    EXPECT_EQ(in_each_language(with_fingerprint("")), inconsistent);
    // Keeps the first 38 characters and puts another after them, so a comparison of just the
    // beginning would let it through.
    EXPECT_EQ(in_each_language(with_fingerprint(fp.substr(0, 38) + "0")), inconsistent);

    const Bytes s32(32, 1), s64(64, 2);
    // Builds a record around the given seeds. With record_fp left empty the record repeats the
    // envelope's fingerprint, so those two agree and the seeds alone decide the outcome.
    auto crafted = [&](std::vector<Bytes> seeds, std::string record_fp = "") {
        std::vector<Bytes> fields = {text("a@x"), text("t"), text(record_fp.empty() ? fp : record_fp)};
        fields.insert(fields.end(), seeds.begin(), seeds.end());
        return [this, fields, fp] { return open_crafted(seeds_record(fields), fp); };
    };
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::vector<std::string> want;
    };
    // In the first case the seeds have the right sizes but belong to another identity, so only the
    // fingerprint recomputed from them reveals it. When two seeds are wrong the X25519 one is
    // reported, as sizes are checked in record order. The length 3 is followed by two bytes only.
    // Eleven bytes of 0x80 all announce a further one, while a 64-bit length takes at most ten.
    // The last record has a single field, yet reports bad UTF-8, because the address is decoded
    // before the missing fields are reached.
    const std::vector<Case> cases = {
        {"the record's fingerprint is another identity's", crafted({s32, s64, s32, s32}), inconsistent},
        {"31-byte X25519 and 63-byte ML-KEM seeds", crafted({Bytes(31), Bytes(63), s32, s32}),
         {"graine X25519 de taille invalide", "X25519 seed has an invalid size", "X25519-Seed hat eine ungültige Größe"}},
        {"63-byte ML-KEM seed", crafted({s32, Bytes(63), s32, s32}),
         {"graine ML-KEM de taille invalide", "ML-KEM seed has an invalid size", "ML-KEM-Seed hat eine ungültige Größe"}},
        {"empty Ed25519 seed", crafted({s32, s64, {}, s32}),
         {"graine Ed25519 de taille invalide", "Ed25519 seed has an invalid size", "Ed25519-Seed hat eine ungültige Größe"}},
        {"33-byte ML-DSA seed", crafted({s32, s64, s32, Bytes(33)}),
         {"graine ML-DSA de taille invalide", "ML-DSA seed has an invalid size", "ML-DSA-Seed hat eine ungültige Größe"}},
        {"six fields", crafted({s32, s64, s32}),
         {"graines illisibles: Hit the end of buffer, expected more data",
          "unreadable seeds: Hit the end of buffer, expected more data",
          "unlesbare Seeds: Hit the end of buffer, expected more data"}},
        {"a length past the end", [&] { return open_crafted(Bytes{3, 'a', 'b'}, fp); },
         {"graines illisibles: Hit the end of buffer, expected more data",
          "unreadable seeds: Hit the end of buffer, expected more data",
          "unlesbare Seeds: Hit the end of buffer, expected more data"}},
        {"a length that never ends", [&] { return open_crafted(Bytes(11, 0x80), fp); },
         {"graines illisibles: Found a varint that didn't terminate. Is the usize too big for this platform?",
          "unreadable seeds: Found a varint that didn't terminate. Is the usize too big for this platform?",
          "unlesbare Seeds: Found a varint that didn't terminate. Is the usize too big for this platform?"}},
        {"an address that is no UTF-8", [&] { return open_crafted(seeds_record({Bytes{0xc3, 0x28}}), fp); },
         {"graines illisibles: Tried to parse invalid utf-8", "unreadable seeds: Tried to parse invalid utf-8",
          "unlesbare Seeds: Tried to parse invalid utf-8"}},
    };
    for (const auto& c : cases) EXPECT_EQ(in_each_language(c.run), c.want) << c.what;
}

}  // namespace
}  // namespace velta::transfer
