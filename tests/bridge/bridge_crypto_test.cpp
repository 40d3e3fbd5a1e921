/*
 * Tests the bridge's pairing and frame cipher by playing the web side next to the host. Pairing
 * tests build the web client's key message from fixed seeds, hand it to bridge_pair and derive the
 * secrets again from the reply. Frame tests seal on one cipher and open on another; both ends
 * count frames, so the order of calls decides what is accepted. Fingerprints, codes and re-keying
 * are also compared with a separate client run through BridgeWebClient.
 */
#include <gtest/gtest.h>

#include "bridge/bridge_pairing.h"
#include "bridge/frame_cipher.h"
#include "json/parse.h"
#include "json/writer.h"
#include "support/bridge_web_client.h"
#include "veltatransfer/pqc/classical.h"
#include "veltatransfer/pqc/lattice.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string to_hex(std::span<const std::uint8_t> b) {
    static constexpr char k[] = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += k[c >> 4];
        s += k[c & 15];
    }
    return s;
}

Bytes from_hex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The web client's key message from fixed seeds, and its own side of the agreement.
struct WebKeys {
    std::array<std::uint8_t, 64> kem_seed{};
    std::array<std::uint8_t, 32> x_secret{};
    Bytes message;

    // The message is the 32-byte X25519 key followed by the 1184-byte ML-KEM-768 key, 1216 bytes
    // in all. The order matters: the tests below index into it and hash it whole.
    WebKeys() {
        kem_seed.fill(7);
        x_secret.fill(9);
        auto x_public = transfer::x25519_public_key(x_secret);
        message.assign(x_public.begin(), x_public.end());
        auto kem_public = transfer::mlkem768_public_key(kem_seed);
        message.insert(message.end(), kem_public.begin(), kem_public.end());
    }
};

// The text streamed after EXPECT_TRUE is evaluated only on failure, so reading the string
// alternative does not throw on success. After a refusal the last line throws bad_variant_access,
// which ends the test.
BridgePairing paired(const Bytes& message) {
    auto r = bridge_pair(message);
    EXPECT_TRUE(std::holds_alternative<BridgePairing>(r)) << std::get<std::string>(r);
    return std::move(std::get<BridgePairing>(r));
}

TEST(BridgePairing, BothSidesDeriveTheSameKeysAndCode) {
    WebKeys web;
    BridgePairing host = paired(web.message);
    ASSERT_EQ(host.reply.size(), kPairingReplySize);
    // The web side: X25519 with the host's key, ML-KEM decapsulation, the same HKDF.
    auto x = transfer::x25519_shared(web.x_secret, std::span<const std::uint8_t, 32>(host.reply.data(), 32));
    ASSERT_TRUE(x);
    auto k = transfer::mlkem768_decapsulate(web.kem_seed, std::span(host.reply).subspan(32));
    // X25519 secret first, then the ML-KEM one: swapped, they would give HKDF another input and so
    // other keys.
    Bytes secret(x->span().begin(), x->span().end());
    secret.insert(secret.end(), k.span().begin(), k.span().end());
    // The salt hashes both messages, web first, so a change to either one on the way gives the two
    // sides different keys and codes.
    Bytes transcript = web.message;
    transcript.insert(transcript.end(), host.reply.begin(), host.reply.end());
    const auto salt = transfer::sha256_digest(transcript);
    std::array<std::uint8_t, 32> w2h{};
    bridge_hkdf(secret, std::span<const std::uint8_t, 32>(salt), "web-to-host", w2h);
    EXPECT_EQ(to_hex(w2h), to_hex(host.web_to_host_key.span()));
    std::array<std::uint8_t, 4> code{};
    bridge_hkdf(secret, std::span<const std::uint8_t, 32>(salt), "verification", code);
    EXPECT_EQ(bridge_verification_code(code), host.verification);
    // Fresh randomness each time: another reply and other keys.
    BridgePairing again = paired(web.message);
    EXPECT_NE(again.reply, host.reply);
}

TEST(BridgePairing, MalformedMessagesAreRefusedWithTheirText) {
    WebKeys web;
    for (std::size_t n : {std::size_t{1215}, std::size_t{1217}, std::size_t{0}}) {
        Bytes m(n, 1);
        auto r = bridge_pair(m);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << n;
        EXPECT_EQ(std::get<std::string>(r), "message d'appairage invalide");
    }
    // A first coefficient of 4095 (>= 3329): the key is not reduced.
    Bytes bad = web.message;
    // Byte 32 is the first of the ML-KEM key. Coefficients are packed 12 bits each, low bits
    // first: 0xff fills the low eight and the low nibble of the next byte the high four, so 0xfff
    // = 4095.
    bad[32] = 0xff;
    bad[33] |= 0x0f;
    auto r = bridge_pair(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "clé ML-KEM invalide");
}

TEST(BridgePairing, CodesAndFingerprintsHaveTheirFixedForms) {
    // The four bytes are read as a big-endian number and its last six decimal digits are kept:
    // 0xbde5 is 48613, padded to 048 613; 0xffffffff is 4294967295, cut to 967 295; 0x0f4240 is
    // 1000000, which leaves 000 000.
    const struct {
        std::array<std::uint8_t, 4> bytes;
        const char* code;
    } codes[] = {
        {{0, 0, 0, 42}, "000 042"},
        {{0, 0, 0xbd, 0xe5}, "048 613"},
        {{0xff, 0xff, 0xff, 0xff}, "967 295"},
        {{0, 0x0f, 0x42, 0x40}, "000 000"},
    };
    for (const auto& c : codes) EXPECT_EQ(bridge_verification_code(c.bytes), c.code);
    WebKeys web;
    const std::string fp = bridge_key_fingerprint(web.message);
    EXPECT_EQ(fp.size(), kFingerprintLength);
    EXPECT_EQ(fp.find_first_of("+/="), std::string::npos);
    // The independent client computes the same fingerprint and code.
    auto v = test::BridgeWebClient::vectors(
        json::Object{{"pairing_hex", to_hex(web.message)}, {"code_hex", "0000bde5"}});
    ASSERT_TRUE(v) << "node or tests/bridge/web_client missing: run tools/setup.sh";
    EXPECT_EQ(v->find("fingerprint")->as_string(), fp);
    EXPECT_EQ(v->find("code")->as_string(), "048 613");
}

// Two ends with crossed keys: the constructor takes the sending key and tag, then the receiving
// ones, so what one end sends with is what the other receives with.
struct CipherPair {
    BridgeCipher host;
    BridgeCipher web;
    static CipherPair make() {
        std::array<std::uint8_t, 32> w2h{}, h2w{};
        w2h.fill(0x11);
        h2w.fill(0x22);
        return {BridgeCipher(h2w, 'H', w2h, 'W'), BridgeCipher(w2h, 'W', h2w, 'H')};
    }
};

std::string error_of(const std::variant<json::Value, std::string>& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

TEST(BridgeFrames, ReplayedReorderedAndAlteredFramesAreRefused) {
    auto [host, web] = CipherPair::make();
    const json::Value call = json::Object{{"id", 1}, {"m", "accounts"}, {"t", "call"}};
    Bytes f0 = web.seal(call);
    Bytes f1 = web.seal(call);
    EXPECT_EQ(f0[0], kFrameType);
    EXPECT_EQ(error_of(host.open(f1)), "trame manquante ou rejouée");  // reordered
    EXPECT_EQ(host.receiving().counter(), 0u);
    // One flipped bit anywhere in the ciphertext or tag, then the intact frame opens.
    for (std::size_t at : {std::size_t{9}, f0.size() - 1}) {
        // Offset 9 is the first byte after the type byte and the eight counter bytes; the other
        // offset is the end of the tag. A refused frame must leave the counter at 0, or f0 could
        // not open afterwards.
        Bytes flipped = f0;
        flipped[at] ^= 0x01;
        EXPECT_EQ(error_of(host.open(flipped)), "trame altérée") << at;
    }
    // Byte 8 ends the counter field, so the frame now claims another number than the 0 that is
    // due. The error names the counter and not an altered frame, so that check comes before the
    // tag.
    Bytes counter_flip = f0;
    counter_flip[8] ^= 0x01;
    EXPECT_EQ(error_of(host.open(counter_flip)), "trame manquante ou rejouée");
    Bytes type_flip = f0;
    type_flip[0] ^= 0x01;
    EXPECT_EQ(error_of(host.open(type_flip)), "trame inattendue");
    // One byte less than the smallest frame, which has 9 bytes of header and 16 of tag.
    EXPECT_EQ(error_of(host.open(Bytes(24, 0x10))), "trame inattendue");
    auto opened = host.open(f0);
    ASSERT_TRUE(std::holds_alternative<json::Value>(opened));
    EXPECT_EQ(std::get<json::Value>(opened), call);
    EXPECT_EQ(error_of(host.open(f0)), "trame manquante ou rejouée");  // replayed
    EXPECT_TRUE(std::holds_alternative<json::Value>(host.open(f1)));
    // Our own frame sent back at the expected counter: other key, other nonce tag.
    host.skip_sending_to(2);
    // f0 and f1 have opened, so the host expects frame 2 and the counter check passes; the refusal
    // comes from the tag.
    EXPECT_EQ(error_of(host.open(host.seal(call))), "trame altérée");
}

TEST(BridgeFrames, TextThatIsNotJsonStillMovesTheCounter) {
    auto [host, web] = CipherPair::make();
    EXPECT_EQ(error_of(host.open(web.seal_bytes({}))), "message illisible");  // 25 bytes, valid tag
    const std::string junk = "not json";
    EXPECT_EQ(error_of(host.open(web.seal_bytes({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}))),
              "message illisible");
    // Both frames passed the tag check and used up numbers 0 and 1. If unreadable text did not
    // count, the sender would be ahead and its next frame refused.
    EXPECT_EQ(host.receiving().counter(), 2u);
    EXPECT_TRUE(std::holds_alternative<json::Value>(host.open(web.seal(json::Value(1)))));
}

TEST(BridgeFrames, ReKeyingAtTenThousandFramesMatchesTheIndependentClient) {
    std::array<std::uint8_t, 32> w2h{}, h2w{};
    for (int i = 0; i < 32; ++i) {
        w2h[i] = static_cast<std::uint8_t>(i);
        h2w[i] = static_cast<std::uint8_t>(255 - i);
    }
    const std::string text = R"({"r":"ok","t":"result"})";
    json::Array host_frames;
    for (std::uint64_t c : {9'999ull, 10'000ull, 20'000ull}) {
        BridgeCipher host(h2w, 'H', w2h, 'W');
        host.skip_sending_to(c);
        Bytes f = host.seal(json::parse(text).value());
        // Read after sealing: frame 9999 still leaves 0, so the key changes with frame 10000 and
        // not at the end of the one before.
        EXPECT_EQ(host.sending().rekeys(), c / 10'000);
        host_frames.emplace_back(json::Object{{"counter", c}, {"hex", to_hex(f)}});
    }
    json::Value input = json::Object{{"h2w", to_hex(h2w)},
                                     {"host_frames", json::Value(std::move(host_frames))},
                                     {"plaintext", text},
                                     {"w2h", to_hex(w2h)},
                                     {"web_counters", json::Array{9'999, 10'000, 20'000}}};
    auto v = test::BridgeWebClient::vectors(input);
    ASSERT_TRUE(v) << "node or tests/bridge/web_client missing: run tools/setup.sh";
    const auto& opened = v->find("opened")->as_array();
    ASSERT_EQ(opened.size(), 3u);
    const int rekeys[] = {0, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(opened[i].find("text")->as_string(), text) << i;
        EXPECT_EQ(*opened[i].find("rekeys")->if_uint(), static_cast<std::uint64_t>(rekeys[i]));
    }
    for (const auto& s : v->find("sealed")->as_array()) {
        const std::uint64_t c = *s.find("counter")->if_uint();
        // Now the other direction, with frames the client sealed. A fresh host first moves its
        // receiving side to the frame's number, since open accepts only the next one expected.
        BridgeCipher host(h2w, 'H', w2h, 'W');
        host.skip_receiving_to(c);
        auto r = host.open(from_hex(s.find("hex")->as_string()));
        ASSERT_TRUE(std::holds_alternative<json::Value>(r)) << c << ": " << error_of(r);
        EXPECT_EQ(json::to_text(std::get<json::Value>(r)), text);
    }
}

}  // namespace
}  // namespace velta::bridge
