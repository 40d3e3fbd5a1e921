// The two percent-encodings of URL parts that carry outside values, and the
// reason phrases of the texts that show a status.

#include <gtest/gtest.h>

#include "http/form_encoding.h"
#include "http/status_line.h"

namespace velta::http {
namespace {

// Each byte is escaped on its own with upper-case hex, so the two UTF-8 bytes C3 A9 give "%C3%A9".
// A segment that is exactly "." or ".." has its dots escaped too, since URL parsers would resolve
// it as a path step; in "../x" the escaped slash already prevents that, and the dots stay.
TEST(PathEncoding, AParameterStaysOneSegmentAndAComponentKeepsOnlyUnreservedCharacters) {
    struct Case {
        const char* in;
        const char* segment;
        const char* component;
    };
    const Case cases[] = {
        {"/", "%2F", "%2F"},
        {"?", "%3F", "%3F"},
        {"#", "%23", "%23"},
        {"%", "%25", "%25"},
        {" ", "%20", "%20"},
        {"\xc3\xa9", "%C3%A9", "%C3%A9"},
        {"bob@example.org", "bob@example.org", "bob%40example.org"},
        {"a:b!$&'()*+,;=", "a:b!$&'()*+,;=", "a%3Ab%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"Az09-._~", "Az09-._~", "Az09-._~"},
        {"../x", "..%2Fx", "..%2Fx"},
        {"..", "%2E%2E", ".."},
        {".", "%2E", "."},
        {"[x]\"<>\\^`{|}", "%5Bx%5D%22%3C%3E%5C%5E%60%7B%7C%7D", "%5Bx%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_path_parameter(c.in), c.segment) << c.in;
        EXPECT_EQ(percent_encode_component(c.in), c.component) << c.in;
    }
}

// A code without a registered phrase, even 0, keeps its number and gets a fixed placeholder, so
// the text is never left without a phrase.
TEST(StatusLine, RegisteredPhrasesOnly) {
    EXPECT_EQ(status_line(404), "404 Not Found");
    EXPECT_EQ(status_line(502), "502 Bad Gateway");
    EXPECT_EQ(status_line(429), "429 Too Many Requests");
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
    EXPECT_EQ(status_line(0), "0 <unknown status code>");
}

}  // namespace
}  // namespace velta::http
