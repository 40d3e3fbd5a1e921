/*
 * Checks the padded standard Base64 form and two pairs of functions for the unpadded URL alphabet.
 * Known answers fix the alphabet and the padding, round trips over many lengths cover the partial
 * groups at the end, and lists of refused texts show how strict the decoders are. The plain
 * decoder only says that it failed, while the checked ones return a fault text, empty on success,
 * naming the symbol and its offset or the bad length.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velta {
namespace {

// Passes the bytes with their length, so zero bytes inside the text are encoded too.
std::string encode(std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// FB FF BF splits into the values 62, 63, 62, 63 and so uses both special symbols, "+" and "/".
// The three zero bytes need an explicit length, since a plain literal would end at the first one.
TEST(Base64, KnownAnswers) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"}, {std::string_view("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out) << out;
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
    std::vector<std::uint8_t> bytes;
    // The added i >> 3 keeps the sequence from repeating every 256 bytes, so a block decoded in
    // the wrong place would show.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 131 + (i >> 3)));
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u, 257u, 1000u}) {
        const std::span<const std::uint8_t> in(bytes.data(), n);
        const std::string text = base64_encode(in);
        // Each started group of three bytes gives four characters; the division comes first on
        // purpose: 4 bytes give 6 / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        auto back = base64_decode(text);
        ASSERT_TRUE(back) << n;
        EXPECT_TRUE(std::equal(back->begin(), back->end(), in.begin(), in.end())) << n;
    }
}

TEST(Base64, DecodeRefusesWhatIsNotPaddedBase64) {
    // Padding may stand only at the very end and must complete a group of four. Line breaks are
    // refused, not skipped.
    for (std::string_view bad : {"Zg=", "Zg==Zg==", "Z===", "Zm9v\r\n", "Zm9*", "=Zm9"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Base64, UrlFormWithoutPaddingIsStrict) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 97 + 250));
    for (std::size_t n : {0u, 1u, 2u, 3u, 16u, 32u, 300u}) {
        const std::span<const std::uint8_t> in(bytes.data(), n);
        const std::string text = base64url_nopad_encode(in);
        // Without padding the length is n * 4 / 3 rounded up: 1 byte gives 2 characters, 2 give 3,
        // 16 give 22.
        EXPECT_EQ(text.size(), (n * 4 + 2) / 3) << n;
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        const Base64Checked back = base64url_nopad_decode_checked(text);
        EXPECT_EQ(back.fault, "") << text;
        EXPECT_TRUE(std::equal(back.bytes.begin(), back.bytes.end(), in.begin(), in.end())) << n;
    }
    const std::uint8_t marks[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64url_nopad_encode(marks), "-_-_");
    // A symbol is named by its byte value, 61 being "=". A foreign symbol is reported before a bad
    // length: "Zm9v\n" has five characters like "Zm9vY" but names symbol 10. The last symbol must
    // leave its unused bits zero: "h" is 33, whose low four bits are not, while "g" is 32 and
    // would pass.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"Zg==", "Invalid symbol 61, offset 2."},
        {"Zm9v Zg", "Invalid symbol 32, offset 4."},
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm+v", "Invalid symbol 43, offset 2."},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zh", "Invalid last symbol 104, offset 1."},
        {"Zm9", "Invalid last symbol 57, offset 2."},
        {"Zm8=", "Invalid symbol 61, offset 3."},
        {"+/+/", "Invalid symbol 43, offset 0."},
    };
    for (const auto& [text, fault] : refused) EXPECT_EQ(base64url_nopad_decode_checked(text).fault, fault) << text;
    // The accepted neighbour of "Zm9": "8" stands for 60, whose two low bits are zero, and "9" for
    // 61.
    EXPECT_EQ(base64url_nopad_decode_checked("Zm8").fault, "");
}

// base64url_encode and its checked decoder keep the same contract as the nopad pair above: the
// same lengths, alphabet and fault texts.
TEST(Base64Url, UnpaddedUrlAlphabetRoundTripsAndRefusesPaddingAndTheStandardAlphabet) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 197 + 7));
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 296u}) {
        const std::span<const std::uint8_t> in(bytes.data(), n);
        const std::string text = base64url_encode(in);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        EXPECT_EQ(text.size(), (n * 4 + 2) / 3) << n;
        Base64Checked back = base64url_decode_checked(text);
        EXPECT_EQ(back.fault, "") << n;
        // The form with both ends also compares the lengths, so a missing or surplus byte at the
        // end fails.
        EXPECT_TRUE(std::equal(back.bytes.begin(), back.bytes.end(), in.begin(), in.end())) << n;
    }
    EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "-_-_");
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"Zg==", "Invalid symbol 61, offset 2."},
        {"Zm8=", "Invalid symbol 61, offset 3."},
        {"+/+/", "Invalid symbol 43, offset 0."},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zh", "Invalid last symbol 104, offset 1."},
    };
    for (const auto& [text, fault] : refused) EXPECT_EQ(base64url_decode_checked(text).fault, fault) << text;
}

}  // namespace
}  // namespace velta
