/*
 * Turns text into a vector of 256 floats and packs such vectors for storage. Words are hashed into
 * signed buckets and the result is scaled to length 1, so equal words give equal vectors. The
 * vector can then be written as raw float bytes, or as one signed byte per value in base64.
 * Reading the base64 form back restores the direction but not the original scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "text/text_embedder.h"
#include "storage/vector_quantizer.h"

namespace velta::search {
namespace {

float norm(const Embedding& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return std::sqrt(s);
}

// NaN differs from 0, so this also fails if a text without words were divided by its zero length.
bool all_zero(const Embedding& v) {
    for (float x : v)
        if (x != 0.0f) return false;
    return true;
}

TEST(TextEmbedder, SingleLetterHitsItsThreeWordBuckets) {
    // FNV-1a of "a" under the three word bases lands in buckets 44, 191 and 82, all negative.
    const Embedding v = embed_text("a");
    const float expected = -1.0f / std::sqrt(3.0f);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i == 44 || i == 191 || i == 82)
            EXPECT_NEAR(v[i], expected, 1e-6) << i;
        else
            EXPECT_EQ(v[i], 0.0f) << i;
    }
}

TEST(TextEmbedder, TextsWithoutWordsGiveZeros) {
    for (std::string_view text : {"", "   ", "!?-- ... ,;"}) EXPECT_TRUE(all_zero(embed_text(text))) << text;
}

TEST(TextEmbedder, SameWordsSameVector) {
    struct Case {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"Bonjour", "BONJOUR", true},
        {"Bonjour!", "bonjour", true},
        {"e-mail", "e mail", true},
        {"e-mail", "mail e", true},   // word order does not count
        {"l'été", "l été", true},
        {"été", "ete", false},        // no accent folding
        {"mail", "mails", false},
        {"ÉTÉ", "été", true},
    };
    for (const auto& c : cases) EXPECT_EQ(embed_text(c.a) == embed_text(c.b), c.same) << c.a << " / " << c.b;
}

TEST(TextEmbedder, UnitLengthAndCutAfterFourThousandCharacters) {
    EXPECT_NEAR(norm(embed_text("Facture n°2024-17 de mars")), 1.0f, 1e-5);
    std::string base;
    for (std::size_t i = 0; i < kEmbeddedCharacters; ++i) base += "é";  // two bytes per character
    // The accented letters fill the whole window, so neither ending is read.
    EXPECT_EQ(embed_text(base + " tail words"), embed_text(base + " other"));
    const std::string shorter = base.substr(0, base.size() - 4);  // 3998 characters, a blank, then the 4000th
    // The x or y is the 4000th character and still counts. A limit of 4000 bytes would end inside
    // the accented letters and make both vectors equal.
    EXPECT_NE(embed_text(shorter + " x"), embed_text(shorter + " y"));
}

TEST(TextEmbedder, BytesAreLittleEndianFloats) {
    const float one[] = {1.0f};
    // 1.0f is 0x3F800000, stored with its lowest byte first.
    EXPECT_EQ(embedding_to_bytes(one), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(embedding_to_bytes(embed_text("x")).size(), 1024u);
    EXPECT_TRUE(embedding_to_bytes({}).empty());
}

// The largest magnitude, 0.5, maps to 127, so -0.25 becomes -64 and NaN becomes 0. Reading back
// divides by the new length, about 142.2, which gives 0.893 and -0.450 instead of the input
// values.
TEST(VectorQuantizer, ScalesByLargestMagnitude) {
    std::vector<float> v(256, 0.0f);
    v[0] = 0.5f;
    v[1] = -0.25f;  // -63.5 rounds away from zero
    v[2] = std::nanf("");
    const std::string text = quantize_vector_i8(v);
    ASSERT_EQ(text.size(), 344u);
    auto back = dequantize_vector_i8(text);
    ASSERT_TRUE(back);
    const float n = std::sqrt(127.0f * 127.0f + 64.0f * 64.0f);
    EXPECT_NEAR((*back)[0], 127.0f / n, 1e-6);
    EXPECT_NEAR((*back)[1], -64.0f / n, 1e-6);
    EXPECT_EQ((*back)[2], 0.0f);

    // A zero vector has no largest magnitude to divide by and must still give 256 zero bytes.
    EXPECT_EQ(quantize_vector_i8(std::vector<float>(256, 0.0f)), std::string(340, 'A') + "AA==");
    EXPECT_EQ(quantize_vector_i8({}), "");
    const float three[] = {1.0f, -1.0f, 2.0f};
    // The bytes 0x40, 0xC0 and 0x7F make exactly four base64 characters without padding.
    EXPECT_EQ(quantize_vector_i8(three), "QMB/");  // 63.5 -> 64, -63.5 -> -64, 127
}

// 257 bytes take 344 base64 characters, just as 256 do, so the length must be checked after
// decoding and not on the text.
TEST(VectorQuantizer, RefusesOtherLengths) {
    EXPECT_FALSE(dequantize_vector_i8(quantize_vector_i8(std::vector<float>(255, 1.0f))));
    EXPECT_FALSE(dequantize_vector_i8(quantize_vector_i8(std::vector<float>(257, 1.0f))));
    EXPECT_FALSE(dequantize_vector_i8("not base64!"));
}

TEST(VectorQuantizer, FloatsFromBytesIgnoreTrailingRemainder) {
    std::vector<std::uint8_t> bytes(10, 0);
    bytes[3] = 0x3F;
    bytes[2] = 0x80;
    // Ten bytes hold two whole floats, and the last two bytes are dropped.
    const auto floats = floats_from_le_bytes(bytes);
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_EQ(floats[0], 1.0f);
}

}  // namespace
}  // namespace velta::search
