// The reading rules of the services' replies: records read straight from
// the reply text (a repeated key refused), and the account view's records
// read from the parsed value (the last of two equal keys kept).

#include <gtest/gtest.h>

#include <functional>

#include "core/ui_language.h"
#include "json/convert.h"
#include "records/directory_replies.h"
#include "veltatransfer/directory/directory_read.h"

namespace velta::veltatransfer {
namespace {

// The reply read as T: its compact form, or the failure's text.
template <class T>
std::function<std::string(const std::string&)> reader() {
    // The body is wrapped in a reply of status 200, so an outcome here comes from reading the text
    // and not from the status. A success is written back as JSON, which shows the default given to
    // each absent field as well as the values read.
    return [](const std::string& body) {
        http::Response reply;
        reply.status = 200;
        reply.body = body;
        auto r = directory_read_json<T>(reply);
        if (!r.ok()) return r.failure().message;
        if constexpr (std::is_same_v<T, json::Value>) {
            return json::to_text(*r);
        } else {
            return json::to_text(*r);
        }
    };
}

// The object's own brace counts as the first level, so `levels` must be at least 1 and `levels -
// 1` arrays follow it. nested(3) gives {"email":"a","deep":[[]]}.
std::string nested(int levels) {
    // An object holding arrays: `levels` open brackets in all.
    return R"({"email":"a","deep":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
}

TEST(ReplyReading, RecordsReadFromTheReplyText) {
    // The expected texts are the English ones, so the language is set for the test and put back at
    // the end.
    const UiLanguage saved = ui_language();
    set_ui_language(UiLanguage::English);
    const auto resend = reader<ResendResult>();
    const auto add = reader<AddAddressResult>();
    const auto verify = reader<VerifyResult>();
    const std::string u = "unreadable directory response: ";
    // What a record with nothing but its email becomes: absent flags read as false and absent
    // texts as null, and both are written out. Several bodies below share this outcome because
    // what they add is skipped.
    const std::string only_email = R"({"email":"a","codeSent":false,"verifyToken":null,"sender":null,"autoVerify":false})";
    struct Case {
        // The function type hides which record is read, so one table can mix readers of different
        // records.
        std::function<std::string(const std::string&)> read;
        std::string body;
        std::string outcome;
    };
    // The column in a failure is that of the last character consumed: in
    // {"email":"a","codeSent":"true"} the closing quote of the wrong value is character 30, and a
    // missing field is noticed at the closing brace. Keys match by exact case, so CodeSent is
    // skipped as unknown. A record may also come as an array in field order, where the fields that
    // may be left out differ: ResendResult needs its first three elements, AddAddressResult its
    // first two. A sixth element is trailing characters. A plain json::Value keeps the last of two
    // equal keys, where a record refuses the second.
    const Case cases[] = {
        {resend, R"({"email":"a"})", only_email},
        {resend, R"({"email":"a","verifyToken":null})", only_email},
        {resend, R"({"x":{"y":[1,{"z":null}]},"email":"a","CodeSent":true,"z":[[]]})", only_email},
        {resend, R"({"email":"a","codeSent":true,"verifyToken":"t","sender":"s@x","autoVerify":true})",
         R"({"email":"a","codeSent":true,"verifyToken":"t","sender":"s@x","autoVerify":true})"},
        {resend, R"({"email":"a","codeSent":"true"})",
         u + "invalid type: string \"true\", expected a boolean at line 1 column 30"},
        {resend, R"({"codeSent":true})", u + "missing field `email` at line 1 column 17"},
        {resend, "{\"email\":\"a\"}\n", only_email},
        {resend, "{\"email\":\"a\"} \t\r\n", only_email},
        {resend, "{\"email\":\"a\"}x", u + "trailing characters at line 1 column 14"},
        {resend, nested(127), only_email},
        {resend, nested(128), u + "recursion limit exceeded at line 1 column 147"},
        {resend, "", u + "EOF while parsing a value at line 1 column 0"},
        {resend, R"(["a",true,"t"])", R"({"email":"a","codeSent":true,"verifyToken":"t","sender":null,"autoVerify":false})"},
        {resend, R"(["a",true])", u + "invalid length 2, expected struct ResendResult with 5 elements at line 1 column 10"},
        {add, R"(["a","t",true,"s",true])", R"({"email":"a","verifyToken":"t","codeSent":true,"sender":"s","autoVerify":true})"},
        {add, R"(["a","t"])", R"({"email":"a","verifyToken":"t","codeSent":false,"sender":null,"autoVerify":false})"},
        {add, R"(["a"])", u + "invalid length 1, expected struct AddAddressResult with 5 elements at line 1 column 5"},
        {add, R"(["a","t",true,"s",true,1])", u + "trailing characters at line 1 column 24"},
        {verify, R"({"email":"a"})", u + "missing field `verified` at line 1 column 13"},
        {verify, R"({"email":"a","email":"b","verified":true})", u + "duplicate field `email` at line 1 column 20"},
        {verify, R"({"email":"a","verified":null})", u + "invalid type: null, expected a boolean at line 1 column 28"},
        {verify, R"("a")", u + "invalid type: string \"a\", expected struct VerifyResult at line 1 column 3"},
        {reader<LoginResult>(), R"({"token":"t","accountId":"u"})", R"({"token":"t","accountId":"u"})"},
        {reader<LoginResult>(), R"({"token":"t"})", u + "missing field `accountId` at line 1 column 13"},
        {reader<SignupResult>(), R"({"accountId":"u","email":"a"})",
         R"({"accountId":"u","email":"a","verifyToken":null,"codeSent":false,"sender":null,"autoVerify":false})"},
        {reader<Published>(), R"({"published":false})", R"({"published":false})"},
        {reader<Wrap>(), R"({"pairings":[]})", R"({"pairings":[]})"},
        {reader<DeviceView>(), R"({"label":"L"})", u + "missing field `fingerprint` at line 1 column 13"},
        {reader<json::Value>(), "{}", "{}"},
        {reader<json::Value>(), R"({"a":1,"a":2})", R"({"a":2})"},
    };
    // The checks are EXPECT and not ASSERT, so a mismatch does not leave the test before the
    // language is restored below.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.outcome) << c.body;
    set_ui_language(saved);
}

TEST(ReplyReading, AccountViewRecordsReadFromTheParsedValue) {
    // Spliced into both an input and its expected output, so it has to be in compact form already,
    // with the fields in the order they are written.
    const std::string addresses = R"("addresses":[{"email":"a@x","verified":true,"devices":[]}])";
    struct Case {
        std::string json;
        std::string outcome;
    };
    // An absent key or previousKeys takes its default, null or an empty list, but an explicit null
    // is accepted for key and refused for previousKeys, which must be a sequence. The addresses
    // field has no default. Records inside the view may be arrays too: ["O",null,"r"] fills
    // ed25519, keyFingerprint and retiredAt in that order. One element too many is reported as a
    // wrong length, here 4 for a key of three fields, and not as trailing characters as when
    // reading from text.
    const Case cases[] = {
        {R"({"accountId":"u","addresses":[]})", R"({"accountId":"u","key":null,"previousKeys":[],"addresses":[]})"},
        {R"({"accountId":"old","accountId":"u","key":null,"addresses":[]})",
         R"({"accountId":"u","key":null,"previousKeys":[],"addresses":[]})"},
        {R"({"accountId":"u"})", "missing field `addresses`"},
        {R"({"accountId":"u","addresses":null})", "invalid type: null, expected a sequence"},
        {R"({"accountId":"u","previousKeys":null,"addresses":[]})", "invalid type: null, expected a sequence"},
        {R"({"accountId":"u","key":{"ed25519":"E"},)" + addresses + "}",
         R"({"accountId":"u","key":{"ed25519":"E","emails":[],"keyFingerprint":null},"previousKeys":[],)" + addresses + "}"},
        {R"({"accountId":"u","key":["E",["a@x"]],"previousKeys":[["O",null,"r"]],"addresses":[]})",
         R"({"accountId":"u","key":{"ed25519":"E","emails":["a@x"],"keyFingerprint":null},)"
         R"("previousKeys":[{"ed25519":"O","keyFingerprint":null,"retiredAt":"r"}],"addresses":[]})"},
        {R"({"accountId":"u","key":["E",[],null,"x"],"addresses":[]})", "invalid length 4, expected fewer elements in array"},
        {R"({"accountId":"u","key":{"emails":[]},"addresses":[]})", "missing field `ed25519`"},
        {R"({"accountId":"u","addresses":[{"email":"a@x","verified":true}]})", "missing field `devices`"},
        {R"({"accountId":"u","addresses":[{"email":"a@x","verified":"yes","devices":[]}]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"accountId":"u","addresses":[{"email":"a@x","verified":true,"devices":[{"fingerprint":"f"}]}]})",
         "missing field `label`"},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.json);
        // Each input must be valid JSON, even those expected to fail: the failures under test
        // belong to the conversion, and a syntax error would stop the test here.
        ASSERT_TRUE(parsed.ok()) << c.json;
        // The parsed value is moved into the conversion and must not be used afterwards; the
        // messages below therefore print the source text.
        auto view = json::from_value<AccountView>(std::move(*parsed));
        // The failure texts carry no line or column, unlike those of the records read from text,
        // because the conversion works on the parsed value.
        EXPECT_EQ(view.ok() ? json::to_text(*view) : view.error().inner(), c.outcome) << c.json;
    }
}

}  // namespace
}  // namespace velta::veltatransfer
