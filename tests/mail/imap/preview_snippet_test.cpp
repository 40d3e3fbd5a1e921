// List previews from the first 1024 bytes of body part 1, and the
// attachment mark from the body structure.
#include "mail/imap/preview_snippet.h"

#include <gtest/gtest.h>

#include "mail/imap/response_parser.h"
#include "storage/search_text.h"

namespace velta::imap {
namespace {

// Encoding stays unset unless a case passes one, so the tables can set a part that names no
// transfer encoding beside one that says "7bit". Disposition and child parts are left at their
// defaults.
BodyStructure text_part(std::string subtype, std::optional<std::string> encoding = std::nullopt,
                        std::string charset = "utf-8") {
    BodyStructure b;
    b.type = "text";
    b.subtype = std::move(subtype);
    b.params = {{"CHARSET", std::move(charset)}};
    b.encoding = std::move(encoding);
    return b;
}

// Sets no boundary parameter, so a preview of a multipart built here has to find its boundary in
// the bytes themselves. An empty parts list is allowed and is a case of its own in
// ReadWithTheStructure.
BodyStructure multipart(std::string subtype, std::vector<BodyStructure> parts) {
    BodyStructure b;
    b.type = "multipart";
    b.subtype = std::move(subtype);
    b.parts = std::move(parts);
    return b;
}

BodyStructure basic_part(std::string type, std::string subtype, std::string encoding) {
    BodyStructure b;
    b.type = std::move(type);
    b.subtype = std::move(subtype);
    b.encoding = std::move(encoding);
    return b;
}

// Takes the part by value and returns the changed copy, so one image or signature can stand in
// several trees, here disposed and there not.
BodyStructure disposed(BodyStructure b, std::string disposition) {
    b.disposition = std::move(disposition);
    return b;
}

TEST(SnippetFromBody, TransferAndCharsetDecoding) {
    // A want of nullopt means no snippet at all, which is not the same as an empty one. In the
    // first case the 16 letters give "Hello world!", then "SGVs" gives "Hel" and the unfinished
    // group "bG8" is dropped. In "a=3Db=" the =3D becomes an equals sign, while the last one has
    // no digits after it and is kept. The lone =e9 is no valid UTF-8 and turns into U+FFFD, whose
    // bytes are EF BF BD. No-break spaces collapse like ordinary ones.
    struct Case {
        const char* what;
        std::string body;
        const char* encoding;
        bool html;
        const char* charset;
        std::optional<std::string> want;
    } cases[] = {
        {"base64 cut inside a group", "SGVsbG8gd29ybGQh\r\nSGVsbG8", "BASE64", false, "utf-8", "Hello world!Hel"},
        {"not base64", "@@@@", "base64", false, "utf-8", std::nullopt},
        {"qp trailing equals stays", "a=3Db=", "quoted-printable", false, "utf-8", "a=b="},
        {"qp soft breaks and accents", "caf=C3=A9 =\r\nau =\nlait", "Quoted-Printable", false, "utf-8", "café au lait"},
        {"qp lower-case hex", "=c3=a9t=e9", "quoted-printable", false, "utf-8", "ét\xEF\xBF\xBD"},
        {"html loses its tags", "<p>Hi <b>there</b></p>", "", true, "utf-8", "Hi there"},
        {"only white space", " \r\n\t ", "", false, "utf-8", std::nullopt},
        {"latin-1", "caf\xe9", "", false, "ISO-8859-1", "café"},
        {"unknown charset still reads ASCII", "plain words", "", false, "x-unknown", "plain words"},
        {"runs collapse", "  a \r\n\r\n b\u00a0\u00a0c  ", "", false, "utf-8", "a b c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(snippet_from_body(c.body, c.encoding, c.html, c.charset), c.want);
    }
}

TEST(SnippetFromBody, CutAt180ScalarValues) {
    auto s = snippet_from_body(std::string(500, 'x'), "", false, "utf-8");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 180u);
    // 200 letters of two bytes are 400 bytes. A cut that counted bytes would stop at 180 of them,
    // after only 90 letters.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";
    auto a = snippet_from_body(accents, "", false, "utf-8");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 360u);  // 180 two-byte letters, never half of one
    std::string cjk;
    for (int i = 0; i < 100; ++i) cjk += "漢 ";
    auto c = snippet_from_body(cjk, "", false, "utf-8");
    ASSERT_TRUE(c);
    // Each pair is a three-byte letter and a one-byte space, so 90 pairs are 180 characters in 360
    // bytes. The expected text ends in a space: white space is not trimmed again after the cut.
    EXPECT_EQ(*c, cjk.substr(0, 90 * 4));  // 180 characters: 90 letters, each followed by a space
}

// The HTML preview converts only the start of the part when it can; it must
// equal the first 180 characters of the whole part's text, wherever scripts,
// tags, references, currency words and non-ASCII text fall around 180.
TEST(SnippetFromBody, HtmlPreviewIsTheStartOfTheWholeText) {
    // 55 characters with a space at the end, so repeated copies join as separate words.
    const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
    // Each piece is something that a cut at the wrong place could split or count wrongly. The
    // literal before "em" is closed and reopened because e is a hex digit and would otherwise be
    // read as part of the \x83 escape. The last piece leaves a tag and its quote open, so the
    // words added after it sit inside that tag.
    const char* const pieces[] = {
        "<script>x = '<b>';</script>", "<style>p { margin: 0 }</style>", "<!-- <b>c</b> -->",
        "<a href=\"x?a=1&amp;b=2\">link</a>", "caf&eacute; &amp; &#232; &#x20AC;5 &nbsp;&hellip;",
        "5\xE2\x82\xAC $10 3\xC2\xA3 6 EUR 7 usd", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x83" "em",
        "tab\t\r\n\n  spaces &amp x", "<b class=\"open",
    };
    // The lead runs from 100 to 418 in steps of 3, which moves every piece across the cut: after
    // 178 letters it starts just before the 180th character, after 181 just behind it.
    for (const char* piece : pieces)
        for (std::size_t lead = 100; lead < 420; lead += 3) {
            std::string text;
            while (text.size() < lead) text += words;
            // Whole copies overshoot the wanted length, so they are cut back: for a lead of 100,
            // two copies make 110 characters and the last 10 go.
            text.resize(lead);
            std::string html = "<html><head><style>p{margin:0}</style></head><body><p>" + text + piece;
            // Another 330 characters, so that even the shortest lead of 100 is followed by text
            // well past the cut.
            for (int i = 0; i < 6; ++i) html += words;
            // The yardstick is the conversion of the complete HTML. The preview has to agree with
            // it although it may convert less.
            const std::string whole = storage::db_html_to_search_text(html);
            std::string want;
            std::size_t chars = 0;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                // UTF-8 continuation bytes have the form 10xxxxxx and start no character. For C3
                // A9 only C3 counts, but both bytes are copied.
                const bool starts = (static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80;
                // The loop stops at the first byte of the character after the last one wanted, not
                // on reaching the limit, so the continuation bytes of the last character are still
                // copied. The count goes up only on a starting byte, since && skips the increment
                // otherwise.
                if (starts && ++chars > kSnippetChars) break;
                want += whole[i];
            }
            ASSERT_EQ(snippet_from_body(html, "", true, "utf-8"), want) << html;
        }
}

TEST(PreviewSnippet, ReadWithTheStructure) {
    // The bytes open directly on a delimiter line, as the raw content of a part that is itself a
    // multipart does. One case below puts a preamble in front.
    const std::string alternative =
        "--inner\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\nPlain first\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--inner--\r\n";
    // The preview holds the bytes of part 1, and what these are depends on the structure. Under an
    // alternative with a text child they are that child's own content, so "=C3=A9t=C3=A9" is
    // decoded with the child's encoding to "été". When the first child is a multipart, they still
    // contain delimiters and part headers, which have to be walked.
    struct Case {
        const char* what;
        std::string preview;
        std::optional<BodyStructure> structure;
        std::optional<std::string> want;
    } cases[] = {
        {"text part in base64", "Qm9uam91cg==", text_part("plain", "base64"), "Bonjour"},
        {"html part", "<div>Salut</div>", text_part("HTML"), "Salut"},
        {"other encodings are not decoded", "a=3Db", text_part("plain", "7bit"), "a=3Db"},
        {"mixed around an alternative", alternative,
         multipart("mixed", {multipart("alternative", {text_part("plain"), text_part("html")}), text_part("plain")}),
         "Plain first"},
        {"first child of an alternative", "=C3=A9t=C3=A9",
         multipart("alternative", {text_part("plain", "quoted-printable"), text_part("html")}), "été"},
        {"empty multipart: plain text", "raw text", multipart("mixed", {}), "raw text"},
        // Decoded, these would be binary noise in the list row.
        {"S/MIME envelope", "MIAGCSqGSIb3DQEHA6CAMIACAQAxggFQMIIBTAIBADA0MCwxCzAJ",
         basic_part("APPLICATION", "pkcs7-mime", "base64"), std::nullopt},
        {"mixed opening on a picture", "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=",
         multipart("mixed", {basic_part("image", "gif", "base64"), text_part("plain")}), std::nullopt},
        {"no structure, raw multipart", "preamble\r\n" + alternative, std::nullopt, "Plain first"},
        {"no structure, a dashed line that is no boundary", "--not a boundary\r\nContent-Type: x\r\nbody",
         std::nullopt, "--not a boundary Content-Type: x body"},
        {"no structure, plain text", "Just words", std::nullopt, "Just words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A case without a structure passes a null pointer, and then the bytes alone must show
        // whether they are a multipart.
        EXPECT_EQ(preview_snippet(c.preview, c.structure ? &*c.structure : nullptr), c.want);
    }
}

TEST(PreviewSnippet, StructureFromAServerReply) {
    // An enclosed message is walked into down to its first text part.
    auto r = parse_response(
        "* 1 FETCH (UID 3 BODYSTRUCTURE (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 120 "
        "(NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"plain\" (\"charset\" \"iso-8859-1\") NIL NIL "
        "\"quoted-printable\" 20 1 NIL NIL NIL NIL) 4 NIL NIL NIL NIL))\r\n");
    // Index 0 is the parsed response. The std::get for the error text is evaluated only when the
    // assertion fails, so it does not throw on a good parse.
    ASSERT_EQ(r.index(), 0u) << std::get<std::string>(r);
    const auto& fetch = std::get<Response>(r).fetch;
    ASSERT_TRUE(fetch.body_structure);
    // E9 and E0 are é and à in ISO-8859-1, so the result needs both the encoding and the charset
    // of the inner text part. The enclosing message says "7bit", which would leave =E9 standing.
    EXPECT_EQ(preview_snippet("d=E9j=E0 vu", fetch.body_structure.get()), "déjà vu");
}

TEST(MultipartPreview, PartsDepthAndCuts) {
    // Wraps inner in the given number of multipart headers. The count runs down so that b1 ends up
    // outermost: two levels give --b1 declaring b2, then --b2 declaring b3, then inner. No level
    // is closed, as in bytes that were cut short. The leaf opens with --leaf, which matches none
    // of the declared names.
    auto nest = [](int levels, const std::string& inner) {
        std::string body = inner;
        for (int i = levels; i > 0; --i)
            body = "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
                   "\r\n\r\n" + body;
        return body;
    };
    const std::string leaf = "--leaf\r\nContent-Type: text/plain\r\n\r\ndeep text\r\n--leaf--\r\n";
    // In the first case the encoding value "base64 ; x" has to lose its space and parameter before
    // it is recognised. The body then decodes to <b>Caf, the byte E9 and </b>, which needs the
    // part's ISO-8859-1 charset and the removal of tags to become "Café".
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> want;
    } cases[] = {
        {"attachment skipped, then html",
         "--b\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nsecret\r\n"
         "--b\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: base64 ; x\r\n\r\n"
         "PGI+Q2Fm6TwvYj4=\r\n--b--\r\n",
         "Café"},
        {"cut inside a header block", "--b\r\nContent-Type: text/pl", std::nullopt},
        {"closing delimiter ends the walk", "--b\r\nContent-Type: image/png\r\n\r\nxx\r\n--b--\r\n", std::nullopt},
        {"LF-only lines", "--b\nContent-Type: text/plain\n\nlf text\n--b--\n", "lf text"},
        {"inner parts before outer", "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
                                     "--i\r\nContent-Type: text/plain\r\n\r\ninner\r\n--i--\r\n"
                                     "--o\r\nContent-Type: text/plain\r\n\r\nouter\r\n--o--\r\n",
         "inner"},
        {"four levels of nesting", nest(4, leaf), "deep text"},
        {"five levels of nesting", nest(5, leaf), std::nullopt},
        {"no boundary line", "just text\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from 0, a text under four wrapping levels is still found and one under five is
        // not, which pins the nesting limit from both sides.
        EXPECT_EQ(multipart_preview_snippet(c.bytes, 0), c.want);
    }
}

TEST(PartHeaderValue, FirstLineByPrefix) {
    const std::string block = "Content-Type-Extra: first\r\nContent-Type: Text/Plain\r\n";
    EXPECT_EQ(part_header_value(block, "content-type"), "first");  // a prefix match, as the field walk reads it
    // A line without a colon and a field that is absent both give an empty value, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(part_header_value("Content-Type\r\n", "content-type"), "");
    EXPECT_EQ(part_header_value("X: y\r\n", "content-type"), "");
}

TEST(AttachmentMark, DispositionsInTheTree) {
    // The parts declared here carry no disposition. Cases add one through disposed(), so the same
    // part can be tested with and without it.
    BodyStructure image;
    image.type = "image";
    image.subtype = "png";
    BodyStructure p7s;
    p7s.type = "application";
    p7s.subtype = "pkcs7-signature";
    BodyStructure x_p7s = p7s;
    x_p7s.subtype = "x-pkcs7-signature";
    BodyStructure p7m;
    p7m.type = "application";
    p7m.subtype = "pkcs7-mime";
    BodyStructure x_p7m = p7m;
    x_p7m.subtype = "x-pkcs7-mime";
    BodyStructure forwarded;
    forwarded.type = "message";
    forwarded.subtype = "rfc822";
    // The enclosed message holds an attachment of its own. The cases expect that one not to mark
    // the outer message, while a disposition on the enclosing part itself does: the walk checks a
    // message part but does not go into it.
    forwarded.parts = {multipart("mixed", {text_part("plain"), disposed(image, "attachment")})};
    // The word is compared whole and without regard to case: "ATTACHMENT" counts, "attachments"
    // does not. An S/MIME type alone gives no mark either way; only the disposition decides.
    struct Case {
        const char* what;
        BodyStructure tree;
        bool want;
    } cases[] = {
        {"inline image only", multipart("related", {text_part("html"), disposed(image, "inline")}), false},
        {"attachment deep in the tree", multipart("mixed", {text_part("plain"), multipart("mixed", {disposed(image, "ATTACHMENT")})}), true},
        {"forwarded message disposed as attachment", multipart("mixed", {text_part("plain"), disposed(forwarded, "attachment")}), true},
        {"attachment inside a forwarded message only", multipart("mixed", {text_part("plain"), forwarded}), false},
        {"a longer disposition word", disposed(image, "attachments"), false},
        // Any part disposed as an attachment counts, the top one and S/MIME's own parts included.
        {"S/MIME signature of a signed message", multipart("signed", {text_part("plain"), disposed(p7s, "attachment")}), true},
        {"its older type name", multipart("signed", {text_part("plain"), disposed(x_p7s, "attachment")}), true},
        {"a signature not disposed", multipart("signed", {text_part("plain"), p7s}), false},
        {"an encrypted message, its body smime.p7m", disposed(p7m, "attachment"), true},
        {"its older type name", disposed(x_p7m, "attachment"), true},
        {"an encrypted body not disposed", p7m, false},
        {"an encrypted message sent as a file", multipart("mixed", {text_part("plain"), disposed(p7m, "attachment")}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(part_tree_has_attachment(c.tree), c.want);
    }
}

}  // namespace
}  // namespace velta::imap
