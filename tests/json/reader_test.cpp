// The JSON reader: grammar, failure texts with positions, nesting limit, and
// the declarative record reading from text and from values (owned and
// borrowed), which must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/convert.h"
#include "json/parse.h"

namespace velta {
namespace {

// Two variants here and three in Level, because the unknown-variant message is worded differently:
// "expected `a` or `b`" for two, "expected one of" and a list for three.
enum class Proto : std::uint8_t { Imap, Pop3 };
enum class Level : std::uint8_t { Ssl, Starttls, None };

// The smallest record, for tests about repeated keys, nesting and the singular "1 element" in the
// length message.
struct One {
    std::uint16_t a = 0;
    bool operator==(const One&) const = default;
};

struct Inner {
    // True by default, so that an absent "keep" can be told from a bool that was merely zeroed:
    // reading "inner":{} must leave it true.
    bool keep = true;
    std::optional<std::uint32_t> days;
    bool operator==(const Inner&) const = default;
};

// Every kind and presence rule in one record.
struct Sample {
    std::string email;
    std::optional<std::string> name;
    std::uint16_t port = 0;
    Proto proto = Proto::Imap;
    std::int64_t at = 0;
    std::vector<std::string> tags;
    bool flag = false;
    Inner inner;
    std::optional<std::string> note;
    bool operator==(const Sample&) const = default;
};

// A list of 8-bit numbers is read from a JSON array of integers, each checked against 0 to 255; a
// JSON string is refused.
struct Bytes {
    std::vector<std::uint8_t> seed;
    bool operator==(const Bytes&) const = default;
};

// With all five fields required, the array form has no optional tail: four elements are too few
// and six too many.
struct Five {
    std::string a, b, c, d, e;
    bool operator==(const Five&) const = default;
};

}  // namespace

// The unnamed namespace is closed around these specializations because a template may be
// specialized only in a namespace that encloses it. They must also come before the first use that
// would instantiate them. The order of the variants is the order in which error texts list the
// names.
template <>
struct json::Enum<Proto> {
    static constexpr std::array variants = {json::variant("imap", Proto::Imap),
                                            json::variant("pop3", Proto::Pop3)};
};
template <>
struct json::Enum<Level> {
    static constexpr std::array variants = {json::variant("ssl", Level::Ssl),
                                            json::variant("starttls", Level::Starttls),
                                            json::variant("none", Level::None)};
};
template <>
struct json::Record<One> {
    // Shown in failure texts, as in "expected struct One with 1 element", so renaming it changes
    // the expected messages.
    static constexpr std::string_view name = "One";
    static constexpr auto fields = std::tuple{json::required("a", &One::a)};
};
template <>
struct json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    // Both members may be left out, which is why {} and [] each read as a default Inner. An
    // explicit null in place of the whole record still fails.
    static constexpr auto fields = std::tuple{json::defaulted("keep", &Inner::keep),
                                              json::defaulted("days", &Inner::days)};
};
template <>
struct json::Record<Sample> {
    static constexpr std::string_view name = "Sample";
    // The order matters twice: it assigns the positions of the array form, and it decides which
    // missing required field is reported. With "email" and "at" given, "port" is named although
    // "proto" is missing as well. The last four are defaulted, so an array of five elements is
    // enough.
    static constexpr auto fields = std::tuple{
        json::required("email", &Sample::email),   json::optional("name", &Sample::name),
        json::required("port", &Sample::port),     json::required("proto", &Sample::proto),
        json::required("at", &Sample::at),         json::defaulted("tags", &Sample::tags),
        json::defaulted("flag", &Sample::flag),    json::defaulted("inner", &Sample::inner),
        json::defaulted("note", &Sample::note),
    };
};
template <>
struct json::Record<Bytes> {
    static constexpr std::string_view name = "Bytes";
    static constexpr auto fields = std::tuple{json::required("seed", &Bytes::seed)};
};
template <>
struct json::Record<Five> {
    static constexpr std::string_view name = "Five";
    static constexpr auto fields =
        std::tuple{json::required("a", &Five::a), json::required("b", &Five::b),
                   json::required("c", &Five::c), json::required("d", &Five::d),
                   json::required("e", &Five::e)};
};

namespace {

// Reads `text` three ways: straight from text, and parsed first then read
// borrowed and owned. Gives the text reading's error (with position) and
// checks that the value readings agree with each other.
template <class T>
struct Read {
    // Failures here carry a line and column; those of the value readings cannot, since a parsed
    // value no longer knows its place in the text.
    Result<T> text;
    std::optional<Result<T>> value;  // none when the text does not parse
};

// T needs an equality operator, because the borrowed and owned results are compared as whole
// records.
template <class T>
Read<T> read_all(const std::string& text) {
    Read<T> r{json::from_text<T>(text), std::nullopt};
    auto parsed = json::parse(text);
    if (parsed.ok()) {
        // The borrowed reading has to come first: the next line moves the parsed value away, and
        // nothing may read it after that.
        auto borrowed = json::from_value<T>(*parsed);
        auto owned = json::from_value<T>(std::move(*parsed));
        // Non-fatal, so a disagreement is recorded and the caller still receives both readings.
        // The branches below compare contents only when the two agree on success or failure.
        EXPECT_EQ(borrowed.ok(), owned.ok()) << text;
        if (borrowed.ok() && owned.ok()) {
            EXPECT_EQ(*borrowed, *owned) << text;
        } else if (!borrowed.ok() && !owned.ok()) {
            EXPECT_EQ(borrowed.error().inner(), owned.error().inner()) << text;
        }
        // Either result would do once they are known to agree, so the borrowed one is kept.
        r.value = std::move(borrowed);
    }
    return r;
}

// The "<ok>" marker makes an unexpected success show up as a plain text mismatch, without asking a
// successful result for its error.
std::string err(const Result<json::Value>& r) { return r.ok() ? "<ok>" : r.error().inner(); }

// ------------------------------------------------------------------ grammar
TEST(JsonParse, SyntaxFailuresCarryMessageAndPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[}", "expected value at line 1 column 2"},
        {"'a'", "expected value at line 1 column 1"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "invalid number at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"[\n1,\n  x]", "expected value at line 3 column 3"},
        {"{\n\"a\": [1,\n2,]}", "trailing comma at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(json::parse(c.text)), c.error) << c.text;
}

TEST(JsonParse, ValuesKeepNumberKindsAndSortKeys) {
    auto v = json::parse(R"( {"b":[1,-2,3.5,1e3,18446744073709551615,18446744073709551616,-9223372036854775808],
                              "a":"x\u00e9\ud83d\ude00\n","b2":null,"a":true} )");
    ASSERT_TRUE(v.ok()) << err(v);
    const json::Object& o = v->as_object();
    // Four members are written but "a" occurs twice, which leaves a, b and b2.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o.begin()->key, "a");
    EXPECT_EQ(*o.find("a"), json::Value(true));  // the later of repeated keys wins
    const json::Array& b = o.find("b")->as_array();
    // Whole numbers without a minus sign are stored as unsigned and negative ones as signed, so
    // code that inspects the kind must expect both.
    EXPECT_EQ(b[0].kind(), json::Kind::UInt);
    EXPECT_EQ(b[1].kind(), json::Kind::Int);
    EXPECT_EQ(b[2].kind(), json::Kind::Float);
    EXPECT_EQ(b[3].kind(), json::Kind::Float);  // an exponent makes a float even when whole
    // 2^64 - 1 is the largest value kept exactly; the next element is one more and turns into a
    // float instead of failing.
    EXPECT_EQ(*b[4].if_uint(), UINT64_MAX);
    EXPECT_EQ(b[5].kind(), json::Kind::Float);  // beyond 64 bits
    EXPECT_EQ(*b[6].if_int(), INT64_MIN);
    // A raw literal, so the escapes reach the parser undecoded. The surrogate pair D83D DE00
    // combines to U+1F600, four UTF-8 bytes, and the escaped slash becomes a plain one.
    auto s = json::parse(R"("x\u00e9\ud83d\ude00\n\/")");
    EXPECT_EQ(s->as_string(), "x\xc3\xa9\xf0\x9f\x98\x80\n/");
}

// Opening the 128th level is what fails, so 127 nested containers are the most that parse. Arrays
// and objects are counted alike.
TEST(JsonParse, NestingLimitIs128Levels) {
    auto nest = [](int n, char open, char close) {
        return std::string(static_cast<std::size_t>(n), open) +
               std::string(static_cast<std::size_t>(n), close);
    };
    EXPECT_TRUE(json::parse(nest(127, '[', ']')).ok());
    // The failure is placed at the bracket that goes too deep, here the 128th character.
    EXPECT_EQ(err(json::parse(nest(128, '[', ']'))), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Each level adds the five characters {"a": so the 128th brace stands at 127 * 5 + 1 = 636.
    EXPECT_EQ(err(json::parse(objects)), "recursion limit exceeded at line 1 column 636");
    // Skipped unknown members count as well.
    auto r = json::from_text<One>("{\"x\":" + nest(127, '[', ']') + ",\"a\":1}");
    // The record's own brace is level 1, so the 127th bracket inside it is level 128. It follows
    // five characters, hence column 5 + 127 = 132. With 126 brackets the total is 127 and the text
    // reads.
    EXPECT_EQ(r.error().inner(), "recursion limit exceeded at line 1 column 132");
    EXPECT_TRUE(json::from_text<One>("{\"x\":" + nest(126, '[', ']') + ",\"a\":1}").ok());
}

// ------------------------------------------------------------------ records
TEST(JsonRecord, ReadsFromTextAndValuesAlike) {
    struct Case {
        std::string text;
        std::optional<Sample> expected;  // none: fails
        std::string text_error;          // with position
        std::string value_error;         // empty: same message as the text's, no position
    };
    // Filled by position in declaration order, so a member added to or moved within Sample shifts
    // these values.
    Sample full{"a@b", "A", 993, Proto::Pop3, -5, {"x", "y"}, true, {false, 30}, "n"};
    // What remains when only the required fields are given. The rows with a null name, an unknown
    // key or an empty inner record must all come out equal to this.
    Sample minimal{"a@b", std::nullopt, 993, Proto::Imap, 0, {}, false, {}, std::nullopt};
    // A rejected scalar is reported at its last character: 70000 occupies columns 21 to 25, so the
    // error says 25. A missing field is reported at the closing brace, when no more keys can come.
    // Text and value messages differ where the text reader meets a surplus element and stops
    // there, while a value's array already knows its full length, and likewise where an
    // enumeration is given in a wrong shape.
    const std::vector<Case> cases = {
        {R"({"email":"a@b","name":"A","port":993,"proto":"pop3","at":-5,"tags":["x","y"],"flag":true,"inner":{"keep":false,"days":30},"note":"n"})",
         full, "", ""},
        {R"({"email":"a@b","port":993,"proto":"imap","at":0})", minimal, "", ""},
        {R"({"email":"a@b","name":null,"port":993,"proto":{"imap":null},"at":0,"zzz":[1,{"q":2}]})",
         minimal, "", ""},
        {R"(["a@b","A",993,"pop3",-5,["x","y"],true,[false,30],"n"])", full, "", ""},
        {R"(["a@b",null,993,"imap",0])", minimal, "", ""},
        {R"({"email":"a@b","port":993,"proto":"imap","at":0,"inner":{}})", minimal, "", ""},
        {R"({"email":"a@b","port":993,"proto":"imap","at":0,"inner":[]})", minimal, "", ""},
        // Missing fields: the first required one in declaration order.
        {R"({})", std::nullopt, "missing field `email` at line 1 column 2", ""},
        {R"({"email":"a@b","at":1})", std::nullopt, "missing field `port` at line 1 column 22", ""},
        // A bad value is reported before a missing field, an unknown key never.
        {R"({"zz":1,"port":"993"})", std::nullopt,
         "invalid type: string \"993\", expected u16 at line 1 column 20", ""},
        {R"({"email":"a","port":70000,"proto":"imap","at":0})", std::nullopt,
         "invalid value: integer `70000`, expected u16 at line 1 column 25", ""},
        {R"({"email":"a","port":-1,"proto":"imap","at":0})", std::nullopt,
         "invalid value: integer `-1`, expected u16 at line 1 column 22", ""},
        {R"({"email":"a","port":1.0,"proto":"imap","at":0})", std::nullopt,
         "invalid type: floating point `1.0`, expected u16 at line 1 column 23", ""},
        {R"({"email":"a","port":1,"proto":"imap","at":9223372036854775808})", std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 61", ""},
        {R"({"email":"a","port":1,"proto":"imap","at":1e3})", std::nullopt,
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 45", ""},
        {R"({"email":null})", std::nullopt, "invalid type: null, expected a string at line 1 column 13",
         ""},
        {R"({"email":5})", std::nullopt, "invalid type: integer `5`, expected a string at line 1 column 10",
         ""},
        {R"({"email":"a","port":1,"proto":"imap","at":0,"flag":null})", std::nullopt,
         "invalid type: null, expected a boolean at line 1 column 55", ""},
        {R"({"email":"a","port":1,"proto":"imap","at":0,"tags":null})", std::nullopt,
         "invalid type: null, expected a sequence at line 1 column 55", ""},
        {R"({"email":"a","port":1,"proto":"imap","at":0,"tags":["x",3]})", std::nullopt,
         "invalid type: integer `3`, expected a string at line 1 column 57", ""},
        {R"({"email":"a","port":1,"proto":"imap","at":0,"inner":null})", std::nullopt,
         "invalid type: null, expected struct Inner at line 1 column 56", ""},
        {R"({"email":"a","port":1,"proto":"imap","at":0,"inner":[true,1,2]})", std::nullopt,
         "trailing characters at line 1 column 61", "invalid length 3, expected fewer elements in array"},
        // Enumerations.
        {R"({"email":"a","port":1,"proto":"IMAP","at":0})", std::nullopt,
         "unknown variant `IMAP`, expected `imap` or `pop3` at line 1 column 36", ""},
        {R"({"email":"a","port":1,"proto":5,"at":0})", std::nullopt, "expected value at line 1 column 31",
         "invalid type: integer `5`, expected string or map"},
        {R"({"email":"a","port":1,"proto":{},"at":0})", std::nullopt, "expected value at line 1 column 32",
         "invalid value: map, expected map with a single key"},
        {R"({"email":"a","port":1,"proto":{"imap":null,"pop3":null},"at":0})", std::nullopt,
         "expected value at line 1 column 43", "invalid value: map, expected map with a single key"},
        {R"({"email":"a","port":1,"proto":{"imap":1},"at":0})", std::nullopt,
         "invalid type: integer `1`, expected unit at line 1 column 39", ""},
        // Array form lengths.
        {R"(["a@b",null,993,"imap"])", std::nullopt,
         "invalid length 4, expected struct Sample with 9 elements at line 1 column 23", ""},
        {R"([])", std::nullopt, "invalid length 0, expected struct Sample with 9 elements at line 1 column 2", ""},
        {R"(["a@b",null,993,"imap",0,[],false,{},null,1])", std::nullopt,
         "trailing characters at line 1 column 43", "invalid length 10, expected fewer elements in array"},
        {R"(["a@b",null,993,"imap",0,[],false,{},null,])", std::nullopt,
         "trailing comma at line 1 column 43", ""},
        // Wrong kinds for the record itself, trailing text.
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct Sample at line 1 column 1", ""},
        {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct Sample at line 1 column 3", ""},
        {R"(null)", std::nullopt, "invalid type: null, expected struct Sample at line 1 column 4", ""},
        {R"({"email":"a@b","port":993,"proto":"imap","at":0} x)", std::nullopt,
         "trailing characters at line 1 column 50", ""},
    };
    // The ASSERT checks leave the whole test at the first bad row, because the lines after them
    // would use a result that is not there; EXPECT failures let later rows run.
    for (const auto& c : cases) {
        auto r = read_all<Sample>(c.text);
        if (c.expected) {
            ASSERT_TRUE(r.text.ok()) << c.text << ": " << r.text.error().inner();
            EXPECT_EQ(*r.text, *c.expected) << c.text;
            // Tests the optional before the result inside it: a text that reads as a record must
            // also parse as a value.
            ASSERT_TRUE(r.value && r.value->ok()) << c.text;
            EXPECT_EQ(**r.value, *c.expected) << c.text;
            continue;
        }
        ASSERT_FALSE(r.text.ok()) << c.text;
        EXPECT_EQ(r.text.error().inner(), c.text_error) << c.text;
        EXPECT_EQ(r.text.error().kind(), AppError::Kind::Parse);
        // Happens for the rows with a trailing comma in the array or text after the closing brace,
        // where parsing fails before there is a value to read.
        if (!r.value) continue;  // not parseable as a value at all
        ASSERT_FALSE(r.value->ok()) << c.text;
        std::string want = c.value_error;
        if (want.empty()) want = c.text_error.substr(0, c.text_error.rfind(" at line "));
        EXPECT_EQ(r.value->error().inner(), want) << c.text;
    }
}

// The text reader sees both members and stops at the closing quote of the second key, column 10.
// Parsing to a value has already dropped the earlier member, so the record reader has no duplicate
// left to notice and reads 2.
TEST(JsonRecord, RepeatedKeysFailFromTextButTheLaterWinsInAValue) {
    const std::string text = R"({"a":1,"a":2})";
    EXPECT_EQ(json::from_text<One>(text).error().inner(), "duplicate field `a` at line 1 column 10");
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(json::from_value<One>(*parsed)->a, 2);
    EXPECT_EQ(json::from_text<One>("[1]")->a, 1);
    // An array that is too short is reported at its closing bracket, the place where the missing
    // element would have been.
    EXPECT_EQ(json::from_text<One>("[]").error().inner(),
              "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

// Both "proto" and "port" are bad here, so the message reveals which was visited first. "at" and
// "email" sort before them but hold valid values and do not hide the difference.
TEST(JsonRecord, ValueReadingVisitsKeysInSortedOrder) {
    // "port" sorts before "proto": a parsed object reports the port first,
    // text reports what it meets first.
    const std::string text = R"({"proto":"x","port":"y","email":"a","at":0})";
    EXPECT_EQ(json::from_text<Sample>(text).error().inner(),
              "unknown variant `x`, expected `imap` or `pop3` at line 1 column 12");
    EXPECT_EQ(json::from_value<Sample>(*json::parse(text)).error().inner(),
              "invalid type: string \"y\", expected u16");
}

TEST(JsonRecord, ListsAndByteLists) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // 0 and 255 are the two ends of the range and 256 the first value outside it. The string row
    // shows that text is not converted to bytes.
    const std::vector<Case> cases = {
        {R"({"seed":[0,255]})", ""},
        {R"({"seed":[]})", ""},
        {R"({"seed":[0,256]})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
        {R"({"seed":"AAEC"})", "invalid type: string \"AAEC\", expected a sequence at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto r = read_all<Bytes>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.text.ok()) << c.text;
            // Dereferences the optional unchecked, which holds because every row of this table is
            // valid JSON.
            EXPECT_TRUE(r.value->ok()) << c.text;
        } else {
            // Only the text's message is compared here; read_all has already checked that the two
            // value readings fail alike.
            EXPECT_EQ(r.text.error().inner(), c.error) << c.text;
        }
    }
    EXPECT_EQ(json::from_text<Bytes>(R"({"seed":[0,255]})")->seed, (std::vector<std::uint8_t>{0, 255}));

    // One list may mix the two forms of a record: the first element is given by position, the
    // second by key.
    auto list = json::from_text<std::vector<Five>>(R"([["a","b","c","d","e"],{"a":"1","b":"2","c":"3","d":"4","e":"5"}])");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].e, "5");
    EXPECT_TRUE(json::from_text<std::vector<Five>>("[]")->empty());
    // One element short is noticed at the inner closing bracket, column 18. One too many, below,
    // is noticed where the sixth element begins, column 23.
    EXPECT_EQ(json::from_text<std::vector<Five>>(R"([["a","b","c","d"]])").error().inner(),
              "invalid length 4, expected struct Five with 5 elements at line 1 column 18");
    EXPECT_EQ(json::from_text<std::vector<Five>>(R"([["a","b","c","d","e","f"]])").error().inner(),
              "trailing characters at line 1 column 23");
    // The same surplus read from a value: the array's size is known, so the message gives the
    // length 6 and no position.
    EXPECT_EQ(json::from_value<std::vector<Five>>(*json::parse(R"([["a","b","c","d","e","f"]])")).error().inner(),
              "invalid length 6, expected fewer elements in array");
    // The comma promises another element, so the error is placed at the bracket that follows it,
    // not at the comma.
    EXPECT_EQ(json::from_text<std::vector<std::string>>(R"(["a","b",])").error().inner(),
              "trailing comma at line 1 column 10");
    EXPECT_EQ(json::from_text<std::vector<std::string>>(R"(["a","b",3])").error().inner(),
              "invalid type: integer `3`, expected a string at line 1 column 10");
    // A container of the wrong kind is reported at its opening character, without reading its
    // contents.
    EXPECT_EQ(json::from_text<std::vector<std::string>>(R"({})").error().inner(),
              "invalid type: map, expected a sequence at line 1 column 1");
    EXPECT_EQ(json::from_value<std::vector<std::string>>(json::Value(5)).error().inner(),
              "invalid type: integer `5`, expected a sequence");
}

// The lenient codec replaces only an unknown name with its fallback. Known names keep their
// meaning, and input that is no name at all still fails.
TEST(JsonEnum, StrictAndLenientReading) {
    using Strict = json::EnumCodec<Level>;
    using Loose = json::Lenient<Level::Ssl>;
    // The codec argument carries only its type, since read is called as a static function. Success
    // gives the variant's JSON name and failure the message, so both kinds of outcome compare as
    // strings.
    auto read = [](auto codec, const std::string& text) -> std::string {
        json::TextReader r(text);
        // Starts at a value other than the fallback, so a result of "ssl" shows that the codec
        // really wrote it.
        Level out = Level::None;
        // The text is passed again so that the failure can be given its line and column.
        if (!decltype(codec)::read(r, out)) return r.failure().text(text);
        return std::string(json::enum_name(out));
    };
    EXPECT_EQ(read(Strict{}, R"("starttls")"), "starttls");
    // An object with the variant's name as its single key and null as the value is accepted as
    // another spelling of the plain string.
    EXPECT_EQ(read(Strict{}, R"({"ssl":null})"), "ssl");
    EXPECT_EQ(read(Strict{}, R"("SSL")"),
              "unknown variant `SSL`, expected one of `ssl`, `starttls`, `none` at line 1 column 5");
    EXPECT_EQ(read(Loose{}, R"("SSL")"), "ssl");
    EXPECT_EQ(read(Loose{}, R"("plain")"), "ssl");
    // A known name must come through unchanged and not be turned into the fallback.
    EXPECT_EQ(read(Loose{}, R"("none")"), "none");
    // A number is the wrong kind of input, not an unknown name, so the fallback does not apply and
    // the error matches the one strict reading gives.
    EXPECT_EQ(read(Loose{}, R"(3)"), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace velta
