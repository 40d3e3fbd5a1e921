// The pairing records and the public bundle as other devices and the
// directory send them: both forms, any key order, unknown members skipped,
// and the refusals that name the field or the record.

#include <gtest/gtest.h>

#include "records/directory.h"
#include "records/keys.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// The letters stand for ephX25519, mlkemCt, nonce, ciphertext and fingerprint, in record order.
// They all differ, so two members read or written in each other's place cannot go unnoticed.
const Envelope kEnvelope{"E", "C", "N", "T", "F"};

// Refusals only the text reader makes: a repeated key (a parsed value has
// already kept the last one) and nesting beyond its limit.
template <class T>
void expect_text_refusal(const std::string& input, const std::string& message) {
    // T appears in no parameter, so callers have to name the record type. The ASSERT below leaves
    // just this helper when the input is accepted; the calling test goes on.
    auto read = json::from_text<T>(input);
    ASSERT_FALSE(read.ok()) << input;
    EXPECT_EQ(testing::without_position(read.error().inner()), message) << input;
}

// Both members are required and must be strings, and key names are case-sensitive.
TEST(PairingRecords, EphPubReading) {
    const EphPub want{"X", "K"};
    // Unknown members are skipped whole, however they are nested and wherever they stand. "X25519"
    // counts as such an unknown key and not as a repeat of x25519, so that row fails for the
    // missing mlkem768.
    const std::vector<ReadCase<EphPub>> cases = {
        {R"({"x25519":"X","mlkem768":"K"})", want, ""},
        {R"( {"mlkem768":"K","x25519":"X"})", want, ""},
        {R"({"x25519":"X","label":{"a":[1,{"b":null}]},"mlkem768":"K","more":[1,2]})", want, ""},
        {R"(["X","K"])", want, ""},
        {R"(["X"])", std::nullopt, "invalid length 1, expected struct EphPub with 2 elements"},
        {R"({"x25519":null,"mlkem768":"K"})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"x25519":"X"})", std::nullopt, "missing field `mlkem768`"},
        {R"({"x25519":"X","X25519":"Y"})", std::nullopt, "missing field `mlkem768`"},
        {R"("X")", std::nullopt, "invalid type: string \"X\", expected struct EphPub"},
    };
    testing::check_reads(cases);
    expect_text_refusal<EphPub>(R"({"x25519":"X","x25519":"Y","mlkem768":"K"})", "duplicate field `x25519`");
}

// Reading checks the shape of the record and not its content: text that is not base64 and an empty
// fingerprint pass as strings. Code that uses the members has to decode and check them itself.
TEST(PairingRecords, EnvelopeReadingAndWriting) {
    // The first row gives the keys in reverse order, the second gives bare values, where the
    // position alone decides which member is meant. All five are required in either form.
    const std::vector<ReadCase<Envelope>> cases = {
        {R"({"fingerprint":"F","ciphertext":"T","nonce":"N","mlkemCt":"C","ephX25519":"E"})", kEnvelope, ""},
        {R"(["E","C","N","T","F"])", kEnvelope, ""},
        {R"({"ephX25519":"not base64!","mlkemCt":"C","nonce":"N","ciphertext":"T","fingerprint":""})",
         Envelope{"not base64!", "C", "N", "T", ""}, ""},
        {R"(["E","C","N","T"])", std::nullopt, "invalid length 4, expected struct Envelope with 5 elements"},
        {R"({"ephX25519":"E","mlkemCt":"C","nonce":"N","ciphertext":"T"})", std::nullopt,
         "missing field `fingerprint`"},
        {R"({"ephX25519":"E","mlkemCt":"C","nonce":"N","ciphertext":"T","fingerprint":7})", std::nullopt,
         "invalid type: integer `7`, expected a string"},
        {R"(null)", std::nullopt, "invalid type: null, expected struct Envelope"},
    };
    testing::check_reads(cases);
    // The repeated nonce is refused although both copies are valid strings, so neither can
    // silently win.
    expect_text_refusal<Envelope>(
        R"({"ephX25519":"E","mlkemCt":"C","nonce":"N","nonce":"M","ciphertext":"T","fingerprint":"F"})",
        "duplicate field `nonce`");
    // Inside request bodies the generic value orders the keys by their bytes.
    EXPECT_EQ(json::to_text(json::to_value(kEnvelope)),
              R"({"ciphertext":"T","ephX25519":"E","fingerprint":"F","mlkemCt":"C","nonce":"N"})");
    EXPECT_EQ(json::to_text(json::to_value(EphPub{"X", "K"})), R"({"mlkem768":"K","x25519":"X"})");
}

// The bundle nests two key records, and their members are checked by the same rules as the outer
// ones. A version member is not part of the record and is skipped.
TEST(PairingRecords, PublicBundleReadingRules) {
    const PublicBundle want{"a@x", "fp", {"X", "K"}, {"E", "D"}, "sig"};
    // The middle members of the bundle, without braces or outer commas. Each row supplies the
    // email before them and the signature after them, which are the parts that vary.
    const std::string keys = R"("fingerprint":"fp","encryption":{"x25519":"X","mlkem768":"K"},)"
                             R"("signing":{"ed25519":"E","mldsa65":"D"})";
    std::string deep = "1";
    // Wraps the number in 130 pairs of brackets, which is deeper than the text reader allows.
    for (int i = 0; i < 130; ++i) deep = "[" + deep + "]";
    // "SelfSig" does not stand in for selfSig, since it differs in case; it is skipped and the
    // required member is then reported as missing.
    const std::vector<ReadCase<PublicBundle>> cases = {
        {R"({"version":2,"email":"a@x",)" + keys + R"(,"selfSig":"sig"})", want, ""},
        {R"({"email":"a@x",)" + keys + "}", std::nullopt, "missing field `selfSig`"},
        {R"({"email":"a@x",)" + keys + R"(,"SelfSig":"sig"})", std::nullopt, "missing field `selfSig`"},
        {R"({"email":null,)" + keys + R"(,"selfSig":"sig"})", std::nullopt, "invalid type: null, expected a string"},
    };
    testing::check_reads(cases);
    expect_text_refusal<PublicBundle>(R"({"email":"a@x","email":"b@x",)" + keys + R"(,"selfSig":"sig"})",
                                      "duplicate field `email`");
    // Every required member has been read by the time "extra" comes. The refusal shows that the
    // nesting limit also holds inside a member whose value is merely being skipped.
    expect_text_refusal<PublicBundle>(R"({"email":"a@x",)" + keys + R"(,"selfSig":"sig","extra":)" + deep + "}",
                                      "recursion limit exceeded");
}

}  // namespace
}  // namespace velta
