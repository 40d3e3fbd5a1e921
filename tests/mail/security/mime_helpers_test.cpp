// The raw MIME helpers of the security code: parameters, header/body split,
// multipart cutting and the rebuilt header block of decrypted content.
#include <gtest/gtest.h>

#include "mail/security/mime/ensure_mime_headers.h"
#include "mail/security/mime/mime_params.h"
#include "mail/security/mime/mime_parts.h"

namespace velta::mail {
namespace {

// Borrows the characters without copying, so the text must outlive the view. The tables below hold
// string literals, which do.
ByteView view(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
std::string str(ByteView b) { return std::string(b.begin(), b.end()); }

// Compares whole parameter lists, so order and duplicates count as well as the values. Names come
// out in lower case while values keep theirs: "Charset = UTF-8" becomes charset with the value
// UTF-8.
TEST(MimeParams, Values) {
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case { const char* in; const char* value; P params; };
    // Continuations are joined by number, not by position: filename*1 is ".txt" and filename*0*
    // decodes from ISO-8859-1 to "caf" plus an é in UTF-8, giving "café.txt". A gap ends the
    // joining, so name*0 and name*2 give just "a". Percent signs without two hex digits after them
    // stay as written. A segment without "=" is skipped, and an unclosed quote runs to the end of
    // the input.
    const Case cases[] = {
        {"Multipart/Signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"b1;x\"",
         "multipart/signed", {{"protocol", "application/pkcs7-signature"}, {"micalg", "sha-256"}, {"boundary", "b1;x"}}},
        {"text/plain; name=\"a \\\"q\\\" b\"", "text/plain", {{"name", "a \"q\" b"}}},
        {"text/plain; Charset = UTF-8 ; format=flowed", "text/plain", {{"charset", "UTF-8"}, {"format", "flowed"}}},
        {"text/plain; charset=utf-8; broken", "text/plain", {{"charset", "utf-8"}}},
        {"text/plain; a=\"unclosed", "text/plain", {{"a", "unclosed"}}},
        {"text/plain; a=\"x\\", "text/plain", {{"a", "x"}}},
        {"  TEXT/HTML  ", "text/html", {}},
        {"a/b; n=1; n=2", "a/b", {{"n", "1"}, {"n", "2"}}},
        // RFC 2231: charset and language prefixes, continuations, the
        // extended form over a plain one.
        {"multipart/signed; boundary*=\"us-ascii''b%3D1%20x\"; protocol*=us-ascii'en'application%2Fpgp-signature; "
         "micalg*0=pgp-; micalg*1=sha256",
         "multipart/signed", {{"boundary", "b=1 x"}, {"protocol", "application/pgp-signature"}, {"micalg", "pgp-sha256"}}},
        {"attachment; filename*1=\".txt\"; filename*0*=iso-8859-1''caf%E9", "attachment", {{"filename", "café.txt"}}},
        {"text/plain; name=\"plain.txt\"; name*=utf-8''%C3%A9t%C3%A9.txt; charset=us-ascii", "text/plain",
         {{"name", "été.txt"}, {"charset", "us-ascii"}}},
        {"text/plain; name*0=a; name*2=c", "text/plain", {{"name", "a"}}},
        {"text/plain; name*=''%zz%4", "text/plain", {{"name", "%zz%4"}}},
    };
    for (const Case& c : cases) {
        auto p = parse_mime_params(c.in);
        EXPECT_EQ(p.value, c.value) << c.in;
        EXPECT_EQ(p.params, c.params) << c.in;
    }
    // Duplicates all stay in the list, but a lookup by name gives the first.
    EXPECT_EQ(parse_mime_params("a/b; n=1; n=2").get("n"), "1");
    EXPECT_FALSE(parse_mime_params("a/b").get("n"));
}

TEST(MimeParams, BoundaryIsTheFirstParameterNamedExactlySo) {
    // Filled in by hand to bypass the parser's folding, which shows that the lookup itself
    // compares names exactly.
    MimeParams capitals{"multipart/encrypted", {{"Boundary", "x"}, {"BOUNDARY", "y"}}};
    EXPECT_FALSE(find_boundary_param(capitals));
    MimeParams twice{"multipart/encrypted", {{"protocol", "p"}, {"boundary", "first"}, {"boundary", "second"}}};
    EXPECT_EQ(find_boundary_param(twice), "first");
    EXPECT_EQ(find_boundary_param(parse_mime_params("multipart/mixed; BOUNDARY=\"b1\"")), "b1");  // the parser folds names
    EXPECT_FALSE(find_boundary_param(parse_mime_params("text/plain; charset=utf-8")));
}

TEST(MimeParts, SplitAndMultipart) {
    struct Split { const char* in; const char* header; const char* body; };
    // The header keeps its last line end, and the blank line belongs to neither side. Input
    // without a blank line is all header with an empty body.
    const Split splits[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1\r\nB: 2\r\n", "body\r\n"},
        {"A: 1\n\nbody", "A: 1\n", "body"},
        {"\r\nbody", "", "body"},
        {"\nbody", "", "body"},
        {"A: 1\r\nB: 2", "A: 1\r\nB: 2", ""},
    };
    for (const Split& s : splits) {
        auto hb = mime_split_header_body(view(s.in));
        EXPECT_EQ(str(hb.header), s.header) << s.in;
        EXPECT_EQ(str(hb.body), s.body) << s.in;
    }

    using V = std::vector<std::string>;
    struct Parts { const char* body; V parts; };
    // The line break before a delimiter belongs to the delimiter, so "part one" ends without one.
    // Blanks may follow a delimiter, but "--bx" is ordinary content. "--b--x" still closes the
    // multipart, and the part after it is ignored. A last part with no delimiter after it is
    // dropped, while two delimiters in a row give one empty part.
    const Parts parts[] = {
        {"preamble\r\n--b\r\npart one\r\n--b\r\npart\r\ntwo\r\n--b--\r\nepilogue", {"part one", "part\r\ntwo"}},
        {"--b\nA\n--b \t\nB\n--b--", {"A", "B"}},
        {"--b\r\nA\r\n--bx\r\nstill A\r\n--b--\r\n", {"A\r\n--bx\r\nstill A"}},
        {"--b\r\nA\r\n--b\r\nunclosed tail\r\n", {"A"}},
        {"--b\r\nA\r\n--b--x\r\n--b\r\nafter\r\n--b--", {"A"}},
        {"no delimiter at all", {}},
        {"--b\r\n--b--", {""}},
    };
    for (const Parts& p : parts) {
        V got;
        // The ranges are turned into strings so that a mismatch prints readable text.
        for (auto r : split_multipart_parts(view(p.body), "b")) got.push_back(str(r));
        EXPECT_EQ(got, p.parts) << p.body;
    }
}

TEST(EnsureMimeHeaders, Rebuild) {
    auto run = [](std::string_view data, std::string_view sender, bool plain) {
        auto out = ensure_mime_headers(view(data), sender, plain);
        return str(out.bytes());
    };
    struct Case { const char* data; const char* sender; bool plain; const char* out; };
    // Content-Type and MIME-Version survive with their folded lines and get CRLF line ends;
    // Subject and X-Other go, folds included, and the body keeps its own line ends. Data that does
    // not start with a well-formed header, such as a name with a space in it, becomes body as a
    // whole. The sender loses angle brackets, commas, semicolons and control characters, here CR,
    // LF and U+0085, so it cannot add header lines or further addresses.
    const Case cases[] = {
        {"Content-Type: text/plain\r\nSubject: secret\r\n\r\nbody", "bob@x.org", false,
         "From: <bob@x.org>\r\nContent-Type: text/plain\r\n\r\nbody"},
        {"Content-Type: multipart/mixed;\n boundary=x\nX-Other: y\n folded\nMIME-Version: 1.0\n\nbody\n", "b@x", false,
         "From: <b@x>\r\nContent-Type: multipart/mixed;\r\n boundary=x\r\nMIME-Version: 1.0\r\n\r\nbody\n"},
        {"just text, no headers", "b@x", false, "From: <b@x>\r\n\r\njust text, no headers"},
        {" leading fold", "b@x", false, "From: <b@x>\r\n\r\n leading fold"},
        {"Content-Type: text/plain\r\n", "b@x", false, "From: <b@x>\r\nContent-Type: text/plain\r\n\r\n"},
        {"hello", "<eve>,\r\n;x@y\xC2\x85", true, "From: <evex@y>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello"},
        {"Bad Name: v\r\n\r\nb", "", false, "From: <>\r\n\r\nBad Name: v\r\n\r\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.data, c.sender, c.plain), c.out) << c.data;

    // Written over the data's own buffer, with room in front: the same
    // message; with too little room nothing is touched.
    for (const Case& c : cases) {
        // The in-place call takes no plain flag, so these cases have no counterpart there.
        if (c.plain) continue;
        const std::string data(c.data);
        for (std::size_t room : {std::size_t{0}, std::size_t{4}, std::size_t{64}}) {
            // The 0xEE filler makes a stray write into the front room show up in the comparison
            // with the saved copy.
            std::vector<std::uint8_t> buffer(room, 0xEE);
            buffer.insert(buffer.end(), data.begin(), data.end());
            const auto before = buffer;
            auto at = ensure_mime_headers_in_place(buffer, room, c.sender);
            // Rooms of 0 and 4 may be too small, depending on how much the dropped headers free
            // up. A refusal is accepted here provided the buffer is unchanged.
            if (!at) {
                EXPECT_EQ(buffer, before) << c.data;
                continue;
            }
            // The returned offset is where the message starts; it runs to the end of the buffer.
            EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(*at), buffer.end()), c.out)
                << c.data << " room " << room;
        }
        // Without this the loop above would also pass if each call refused: 64 bytes in front must
        // be enough for these cases.
        std::vector<std::uint8_t> roomy(64, 0);
        roomy.insert(roomy.end(), data.begin(), data.end());
        EXPECT_TRUE(ensure_mime_headers_in_place(roomy, 64, c.sender)) << c.data;
    }
}

}  // namespace
}  // namespace velta::mail
