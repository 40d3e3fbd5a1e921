/*
 * Checks blind signing from the issuer's public key to the finished token: loading the key,
 * blinding a message, finalising the signature, then the week arithmetic and byte layout of the
 * token. Small helpers turn hex text into bytes and OpenSSL numbers and build key encodings from
 * them. Randomness is passed in as a callable, so a test can script the exact draws and compare
 * the output with published vectors byte for byte. Results are variants holding either a value or
 * a BlindRsaError.
 */
#include "api/tokens/blind_rsa.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/tokens/image_token.h"
#include "json/parse.h"
#include "support/rsa_public_key.h"
#include "support/source_paths.h"

namespace velta::api {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits per byte, so "0a1" gives the single byte 0x0a: an odd last digit is left out.
Bytes hex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Starting from a null pointer makes BN_hex2bn allocate the number, which the caller must release
// with BN_free.
BIGNUM* bn_hex(const std::string& h) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, h.c_str());
    return b;
}

// Pads with zeros on the left up to len. The fixed width matters because a scripted draw must have
// exactly the size asked for, even when the number has leading zero bytes.
Bytes bn_bytes(const BIGNUM* b, std::size_t len) {
    Bytes out(len);
    BN_bn2binpad(b, out.data(), static_cast<int>(len));
    return out;
}

// The rsaEncryption SubjectPublicKeyInfo of (n, e).
Bytes rsa_spki(const std::string& n, const std::string& e) {
    BIGNUM* bn_n = bn_hex(n);
    BIGNUM* bn_e = bn_hex(e);
    Bytes out = corvane_test::rsa_encryption_spki(bn_n, bn_e);
    BN_free(bn_n);
    BN_free(bn_e);
    return out;
}

// Hands out the given byte strings in order, one per draw.
RandomFill scripted(std::deque<Bytes> draws) {
    // Held by shared_ptr so that copies of the returned callable take from one queue instead of
    // replaying the same draws.
    auto queue = std::make_shared<std::deque<Bytes>>(std::move(draws));
    return [queue](std::span<std::uint8_t> out) -> Result<> {
        // Refusing a wrong size or an extra draw makes the script check the order and sizes in
        // which blind asks for randomness.
        if (queue->empty() || queue->front().size() != out.size()) return AppError::message("unexpected draw");
        std::copy(queue->front().begin(), queue->front().end(), out.begin());
        queue->pop_front();
        return ok();
    };
}

TEST(BlindRsa, TheRfcVectorsOfTheDeterministicPssVariantRunThrough) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/api/vectors/rfc9474_pss_deterministic.json");
    std::stringstream text;
    text << in.rdbuf();
    auto vectors = json::parse(text.str());
    ASSERT_TRUE(vectors.ok() && vectors->is_array());
    for (const auto& v : *vectors->if_array()) {
        auto field = [&](const char* k) { return *v.if_object()->find(k)->if_string(); };
        SCOPED_TRACE(field("name"));
        auto key = issuer_key_from_der(rsa_spki(field("n"), field("e")));
        ASSERT_TRUE(std::holds_alternative<IssuerKey>(key));
        const IssuerKey& pk = std::get<IssuerKey>(key);
        // The vectors give r's inverse; the source must draw r itself.
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* n = bn_hex(field("n"));
        BIGNUM* inv = bn_hex(field("inv"));
        // Inverting inv modulo n gives r back. The null first argument makes OpenSSL allocate the
        // result, so r is freed below along with n.
        BIGNUM* r = BN_mod_inverse(nullptr, inv, n, ctx);
        BN_free(inv);
        const Bytes msg = hex(field("msg"));
        // The draws are consumed in this order: the salt first, then r at the full width of the
        // modulus.
        auto blinded = blind(pk, msg, scripted({hex(field("salt")), bn_bytes(r, pk.modulus_bytes())}));
        ASSERT_TRUE(std::holds_alternative<Blinded>(blinded));
        EXPECT_EQ(std::get<Blinded>(blinded).blinded_message, hex(field("blinded_msg")));
        EXPECT_EQ(std::get<Blinded>(blinded).inverse, hex(field("inv")));
        auto sig = finalize(pk, msg, hex(field("blind_sig")), std::get<Blinded>(blinded).inverse);
        ASSERT_TRUE(std::holds_alternative<Bytes>(sig));
        EXPECT_EQ(std::get<Bytes>(sig), hex(field("sig")));
        // One bit off anywhere and the result is refused.
        Bytes other = hex(field("blind_sig"));
        // The length stays right, so the changed signature gets as far as verification and fails
        // there.
        other[10] ^= 0x20;
        auto refused = finalize(pk, msg, other, std::get<Blinded>(blinded).inverse);
        ASSERT_TRUE(std::holds_alternative<BlindRsaError>(refused));
        EXPECT_EQ(blind_rsa_error_text(std::get<BlindRsaError>(refused)), "Verification failed");
        // One byte short is a different refusal: the length no longer fits the key, which gives
        // UnsupportedParameters and not a failed verification.
        other.pop_back();
        auto short_sig = finalize(pk, msg, other, std::get<Blinded>(blinded).inverse);
        EXPECT_EQ(std::get<BlindRsaError>(short_sig), BlindRsaError::UnsupportedParameters);
        BN_free(r);
        BN_free(n);
        BN_CTX_free(ctx);
    }
}

TEST(BlindRsa, AFailingRandomSourceBlindsNothing) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/api/vectors/rfc9474_pss_deterministic.json");
    std::stringstream text;
    text << in.rdbuf();
    auto v = json::parse(text.str()).value().if_array()->at(0);
    auto key = issuer_key_from_der(rsa_spki(*v.if_object()->find("n")->if_string(), "03"));
    ASSERT_TRUE(std::holds_alternative<IssuerKey>(key)) << "e = 3 is allowed";
    // With an empty script the first draw already fails, and blind reports InternalError instead
    // of going on without randomness.
    auto blinded = blind(std::get<IssuerKey>(key), Bytes{1, 2, 3}, scripted({}));
    EXPECT_EQ(std::get<BlindRsaError>(blinded), BlindRsaError::InternalError);
    // Hex 11 is 17: an odd exponent like 3, yet not one the key loader takes.
    auto odd_e = issuer_key_from_der(rsa_spki(*v.if_object()->find("n")->if_string(), "11"));
    EXPECT_EQ(std::get<BlindRsaError>(odd_e), BlindRsaError::UnsupportedParameters);
}

TEST(RewrapPssKey, OnlyTheIssuersLayoutIsAccepted) {
    // A PSS key's header as the issuer writes it, with a short fake body.
    Bytes pss{0x30, 0x82, 0x00, 0x00, 0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A, 0x30};
    // Brings the input to 120 bytes, between the refused lengths 72 and 801, so the header is what
    // decides.
    pss.resize(120, 0x01);
    const struct {
        Bytes der;
        BlindRsaError expected;
    } cases[] = {
        {Bytes(72, 0x30), BlindRsaError::EncodingError},   // shorter than any key
        {Bytes(801, 0x30), BlindRsaError::EncodingError},  // longer than any key
        {rsa_spki(std::string(512, 'c'), "010001"), BlindRsaError::EncodingError},  // rsaEncryption
        {pss, BlindRsaError::InvalidKey},  // the right header over bytes that are no key
    };
    for (const auto& c : cases) {
        auto got = rewrap_pss_public_key(c.der);
        ASSERT_TRUE(std::holds_alternative<BlindRsaError>(got));
        EXPECT_EQ(std::get<BlindRsaError>(got), c.expected) << c.der.size();
    }
    // The same bytes gave InvalidKey above; one changed length moves the refusal to EncodingError,
    // before the key itself is looked at.
    Bytes past_end = pss;
    past_end[5] = 0xFF;  // the BIT STRING would start past the input
    EXPECT_EQ(std::get<BlindRsaError>(rewrap_pss_public_key(past_end)), BlindRsaError::EncodingError);
}

TEST(ImageToken, WeeksStartOnMondayUtc) {
    const std::int64_t monday = 1765756800;  // 2025-12-15 00:00:00 UTC
    // The epoch fell on a Thursday, so its week began three days earlier, at -3 * 86400 = -259200.
    // Times before the epoch must round down, not towards zero: -259201 is one second before that
    // Monday and belongs to the week starting at -864000.
    const struct {
        std::int64_t at;
        std::int64_t week;
    } cases[] = {
        {0, -259200}, {86399, -259200}, {-1, -259200}, {-259200, -259200}, {-259201, -259200 - 604800},
        {monday, monday}, {monday + 6 * 86400 + 86399, monday}, {monday + 604800, monday + 604800}, {monday - 1, monday - 604800},
    };
    for (const auto& c : cases) EXPECT_EQ(week_start_of_unix(c.at), c.week) << c.at;
    EXPECT_EQ(current_week_start(std::chrono::system_clock::time_point(std::chrono::seconds(monday + 3600))), monday);
}

TEST(ImageToken, MessageAndTokenLayout) {
    TokenNonce nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
    const auto m = token_message(-259200, nonce);
    ASSERT_EQ(m.size(), 20u + 8 + 32);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 20), "corvane-img-token-v1");
    // The week is a signed 64-bit number, highest byte first, so a negative week start shows up as
    // leading 0xFF bytes.
    EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 28), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x0B, 0x80}));
    EXPECT_EQ(m.back(), 31);
    // The token leaves out the 20-byte text: 8 bytes of week, 32 of nonce and 256 of signature
    // make 296, which is 395 characters of unpadded base64. The underscores at the start show the
    // URL alphabet.
    const std::string token = encode_image_token(-259200, nonce, Bytes(256, 0xAB));
    EXPECT_EQ(token.size(), 395u);
    EXPECT_EQ(token.substr(0, 11), "_______8C4A");
}

}  // namespace
}  // namespace velta::api
