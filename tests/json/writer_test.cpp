// The JSON writer: number and escape forms, compact and pretty layout, and
// records written directly (declaration order) or through a generic value
// (sorted keys).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/convert.h"
#include "json/parse.h"

namespace velta {
namespace {

// Both members have a value that counts as absent (false and no string), so a default Flags adds
// no key at all to the object it is flattened into. The defaulted comparison lets the round-trip
// checks compare whole records.
struct Flags {
    bool answered = false;
    std::optional<std::string> priority;
    bool operator==(const Flags&) const = default;
};

struct Summary {
    std::uint32_t uid = 0;
    std::optional<std::string> subject;
    Flags flags;
    std::vector<std::string> labels;
    float score = 0;
    bool operator==(const Summary&) const = default;
};

}  // namespace

// The unnamed namespace is closed before this and reopened after it: a specialization of
// json::Record has to stand in a namespace that encloses json, and the unnamed one does not. The
// two structs stay visible here because they belong to the same source file.
template <>
struct json::Record<Flags> {
    static constexpr std::string_view name = "Flags";
    static constexpr auto fields =
        std::tuple{json::defaulted("answered", &Flags::answered).omit_if_absent(),
                   json::defaulted("priority", &Flags::priority).omit_if_absent()};
};
template <>
struct json::Record<Summary> {
    static constexpr std::string_view name = "Summary";
    // The order of this tuple is the order of the keys when a record is written directly. The
    // flattened part puts its keys where it stands, between subject and labels. An empty subject
    // is still written, as null, while empty labels leave no key, since only the latter carry
    // omit_if_absent.
    static constexpr auto fields = std::tuple{
        json::required("uid", &Summary::uid),
        json::optional("subject", &Summary::subject),
        json::flatten(&Summary::flags),
        json::defaulted("labels", &Summary::labels).omit_if_absent(),
        json::defaulted("score", &Summary::score),
    };
};

namespace {

// The two helpers take different paths on purpose: dbl wraps the number in a generic value, flt
// hands the float straight to the writer. That is why 0.1f gives "0.1" through flt but
// 0.10000000149011612 once to_value has widened it to a double.
std::string dbl(double v) { return json::to_text(json::Value(v)); }
std::string flt(float v) { return json::to_text(v); }

TEST(JsonWrite, NumberForms) {
    struct Case {
        std::string got, want;
    };
    // Whole doubles keep a ".0" so that they read back as non-integers, up to the point where the
    // exponent form takes over: 1234567890123456.0 is written out, 1e16 is not. Values JSON has no
    // number for become null. The smallest 64-bit integer is spelled as a subtraction because
    // 9223372036854775808 does not fit the signed type before the minus applies.
    const std::vector<Case> cases = {
        {dbl(1.0), "1.0"},
        {dbl(-2.0), "-2.0"},
        {dbl(0.0), "0.0"},
        {dbl(0.5), "0.5"},
        {dbl(0.1), "0.1"},
        {dbl(1e16), "1e16"},
        {dbl(1234567890123456.0), "1234567890123456.0"},
        {dbl(1e21), "1e21"},
        {dbl(1.5e-7), "1.5e-7"},
        {dbl(0.0001), "0.0001"},
        {dbl(123.456), "123.456"},
        {dbl(5e-324), "5e-324"},
        {dbl(1.7976931348623157e308), "1.7976931348623157e308"},
        {dbl(std::nan("")), "null"},
        {dbl(std::numeric_limits<double>::infinity()), "null"},
        {flt(0.5f), "0.5"},
        {flt(2.0f), "2.0"},
        {flt(0.1f), "0.1"},
        {flt(std::numeric_limits<float>::quiet_NaN()), "null"},
        // A 32-bit number in a generic value keeps its exact value.
        {json::to_text(json::to_value(0.1f)), "0.10000000149011612"},
        {json::to_text(json::Value(std::uint64_t{18446744073709551615u})), "18446744073709551615"},
        {json::to_text(json::Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808"},
        {json::to_text(std::vector<std::uint8_t>{0, 255}), "[0,255]"},
        {json::to_text(std::vector<std::uint8_t>{}), "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonWrite, StringEscapes) {
    const std::string in = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "\xc3\xa9\xf0\x9f\x98\x80";
    const std::string want = "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\"";
    EXPECT_EQ(json::to_text(in), want);
    EXPECT_EQ(json::parse(want)->as_string(), in);
}

TEST(JsonWrite, CompactAndPrettyLayout) {
    // The keys arrive as b, a and leave as a, b: the generic object sorts them, while the array
    // keeps its order.
    auto v = json::parse(R"({"b":[1,{},[],{"c":null}],"a":"x"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::to_text(*v), R"({"a":"x","b":[1,{},[],{"c":null}]})");
    // Each level indents by two spaces. Empty containers stay on one line even inside a broken-up
    // array, so the 1, {} and [] elements take one line each and the last object takes three.
    EXPECT_EQ(json::to_pretty_text(*v),
              "{\n"
              "  \"a\": \"x\",\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {},\n"
              "    [],\n"
              "    {\n"
              "      \"c\": null\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(json::to_pretty_text(json::Value(json::Object{})), "{}");
    EXPECT_EQ(json::to_pretty_text(json::Value(json::Array{})), "[]");
}

TEST(JsonWrite, RecordsKeepDeclarationOrderAndValuesSortKeys) {
    struct Case {
        Summary s;
        std::string direct;
        std::string generic;
    };
    // The scores 0.5 and 2.0 are exact in binary, so the float and its widened double print alike
    // and one number serves both expected texts. With 0.1f the two columns would differ. The first
    // case has no answered, priority or labels key because all three hold their absent value.
    const std::vector<Case> cases = {
        {{7, std::nullopt, {}, {}, 0.5f}, R"({"uid":7,"subject":null,"score":0.5})",
         R"({"score":0.5,"subject":null,"uid":7})"},
        {{7, "Hi", {true, "high"}, {"a"}, 2.0f},
         R"({"uid":7,"subject":"Hi","answered":true,"priority":"high","labels":["a"],"score":2.0})",
         R"({"answered":true,"labels":["a"],"priority":"high","score":2.0,"subject":"Hi","uid":7})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_text(c.s), c.direct);
        EXPECT_EQ(json::to_text(json::to_value(c.s)), c.generic);
        // And both read back (flattened keys in the enclosing object).
        EXPECT_EQ(*json::from_text<Summary>(c.direct), c.s);
        EXPECT_EQ(*json::from_value<Summary>(json::to_value(c.s)), c.s);
    }
    EXPECT_EQ(json::to_pretty_text(cases[0].s),
              "{\n  \"uid\": 7,\n  \"subject\": null,\n  \"score\": 0.5\n}");
    // A caller can add keys of its own after a record's keys.
    std::string out = "x=";
    // The writer appends to the string it is given, so the "x=" already there stays in front.
    // write_fields adds keys without braces of its own, which is why the caller opens and closes
    // the object and can add "extra" in between.
    json::Writer w(out);
    w.begin_object();
    json::write_fields(w, cases[0].s);
    w.key("extra");
    w.boolean(true);
    w.end_object();
    json::append_text(out, std::vector<std::uint32_t>{1, 2});
    EXPECT_EQ(out, R"(x={"uid":7,"subject":null,"score":0.5,"extra":true}[1,2])");
    // A record with a flattened part has no array form.
    EXPECT_EQ(json::from_text<Summary>("[7]").error().inner(),
              "invalid type: sequence, expected struct Summary at line 1 column 1");
}

}  // namespace
}  // namespace velta
