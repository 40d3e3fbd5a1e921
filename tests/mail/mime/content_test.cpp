/*
 * Checks what a raw message turns into: its body text, its HTML and its list of attachments. Most
 * tests build or load raw bytes, parse them and pass the result to the extraction, whose flag
 * selects one of two paths. With false, the cache path, content is carried for images that have a
 * content id; with true, the detail path, the listed attachments carry theirs. Later tests send
 * TNEF containers, digests, very deep nesting and broken headers down the same route, where some
 * check only that the call returns.
 */
#include "mail/mime/message_content.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "mail/mime/nesting_guard.h"
#include "tnef_builder.h"

namespace velta::mail {
namespace {

std::string fixture(std::string_view name) {
    // Opened as binary because line ends are part of the expected bodies. A file that cannot be
    // opened gives an empty string, which the parser refuses, so the test fails in the helper
    // below.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/mail/mime/fixtures/" + std::string(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ParsedMessage parse(std::string_view raw) {
    auto m = parse_message(raw);
    // An EXPECT because an ASSERT needs a function that returns void. After a failed parse the
    // caller gets an empty message and fails in its own checks instead of reading through an empty
    // result.
    EXPECT_TRUE(m);
    return m ? std::move(*m) : ParsedMessage{};
}

std::string b64(std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A message with one body and the given attachment parts.
std::string mixed(std::string_view body_part, std::initializer_list<std::string_view> parts) {
    std::string raw = "From: a@example.com\r\nSubject: t\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n";
    // The body and each further part bring their own headers, blank line and content, without a
    // final line break. The break added before a boundary belongs to that boundary, so a body of
    // "body" is read back as exactly that.
    raw += body_part;
    for (auto p : parts) {
        raw += "\r\n--XX\r\n";
        raw += p;
    }
    raw += "\r\n--XX--\r\n";
    return raw;
}

TEST(MessageContent, PythonAlternativeWithInlineImageAndRfc2231Name) {
    const auto m = parse(fixture("python_alternative.eml"));
    // The two paths must agree on the texts, names, types and sizes and differ just in whether the
    // PDF carries its content.
    for (bool detail : {false, true}) {
        const auto c = extract_message_contents(m, detail);
        EXPECT_EQ(c.body_text, "Grüße aus Köln\r\n");
        EXPECT_EQ(c.body_html, "<p>Grüße aus <b>Köln</b></p>\r\n");
        ASSERT_EQ(c.attachments.size(), 2u);
        const Attachment& img = c.attachments[0];
        EXPECT_EQ(img.mime, "image/png");
        EXPECT_EQ(img.content_id, "logo.1@example.org");
        EXPECT_EQ(img.content_base64, b64("\x89PNG\r\n\x1a\nfake"));  // referenced image: on both paths
        const Attachment& pdf = c.attachments[1];
        EXPECT_EQ(pdf.name, "Überweisung März 2024.pdf");
        EXPECT_EQ(pdf.mime, "application/pdf");
        EXPECT_EQ(pdf.size, 13u);
        EXPECT_EQ(pdf.content_base64.has_value(), detail);
    }
    ASSERT_EQ(m.to().size(), 2u);
    // A group counts as one entry with its members inside, so two entries can stand for more than
    // two addresses.
    EXPECT_TRUE(m.to()[1].is_group);
    EXPECT_EQ(m.to()[1].members.size(), 2u);
    EXPECT_EQ(m.subject(), "Résumé – 日本語 – Привет");
}

TEST(MessageContent, PythonEnclosedMail) {
    const auto m = parse(fixture("python_enclosed.eml"));
    for (bool detail : {false, true}) {
        const auto c = extract_message_contents(m, detail);
        EXPECT_EQ(c.body_text, "see attached\r\n");
        ASSERT_EQ(c.attachments.size(), 1u);
        const Attachment& a = c.attachments[0];
        EXPECT_EQ(a.mime, "message/rfc822");
        ASSERT_TRUE(a.message);
        const AttachedMessage& e = *a.message;
        EXPECT_EQ(e.from, (EmailAddress{"Inner Sender", "inner@example.com"}));
        // An address without a display name has no name at all, which is not the same as an empty
        // one.
        EXPECT_EQ(e.to, (std::vector<EmailAddress>{{std::nullopt, "a@example.com"}}));
        EXPECT_EQ(e.cc, (std::vector<EmailAddress>{{std::nullopt, "c@example.com"}}));
        EXPECT_EQ(e.subject, "Inner subject");
        EXPECT_EQ(e.date, 1057233600);
        EXPECT_EQ(e.body_text, "inner text\r\n");
        ASSERT_EQ(e.attachments.size(), 1u);
        EXPECT_EQ(e.attachments[0].name, "data.csv");
        EXPECT_FALSE(e.attachments[0].content_base64);  // no include_content inside enclosed mails
        // The flag does apply to the enclosed mail itself, one level above the file whose content
        // is left out.
        EXPECT_EQ(a.content_base64.has_value(), detail);
    }
}

TEST(MessageContent, PythonDigest) {
    const auto m = parse(fixture("python_digest.eml"));
    const auto c = extract_message_contents(m, false);
    ASSERT_EQ(c.attachments.size(), 1u);  // members not listed, their attachments are
    EXPECT_EQ(c.attachments[0].name, "pic.gif");
    ASSERT_TRUE(c.body_text);
    const std::string& t = *c.body_text;
    // The digest is written out as plain text: 70 dashes before the first member, 30 after each
    // member, and a closing trailer. Each member shows its From, Date, Subject and Message-ID
    // lines in this order, then its body.
    EXPECT_TRUE(t.starts_with(std::string(70, '-') + "\n\nFrom: Member 0 <m0@example.org>\n"
                              "Date: Fri, 4 Jul 2003 09:00:00 +0100\nSubject: Topic 0\nMessage-ID: <m0@example.org>\n\n"
                              "Body of member 0"))
        << t;
    EXPECT_NE(t.find("\n\n" + std::string(30, '-') + "\n\nFrom: Member 1 <m1@example.org>\n"), std::string::npos);
    EXPECT_TRUE(t.ends_with("\n\n" + std::string(30, '-') + "\n\nEnd of Digest\n**************\n"));
    EXPECT_FALSE(c.body_html);
}

TEST(MessageContent, PythonEncodedWordsInHeaders) {
    const auto m = parse(fixture("python_encoded_words.eml"));
    EXPECT_EQ(m.subject(), "Привет日本語");
    ASSERT_EQ(m.from().size(), 1u);
    // A single address is stored in the same shape as a group, so its name is read from the first
    // member.
    EXPECT_EQ(m.from()[0].members[0].name, "Jörg");
    EXPECT_EQ(m.cc()[0].members[0].name, "Łódź");
    EXPECT_EQ(extract_message_contents(m, false).body_text, "body");
    ASSERT_TRUE(m.date());
    // This is four and a half hours behind UTC: the sign covers the minutes too, so the sum is
    // -(240 + 30); applied to the hours alone it would give -210.
    EXPECT_EQ(m.date()->offset_minutes, -270);
}

TEST(MessageContent, BodiesAndFlowed) {
    struct Case {
        const char* what;
        std::string raw;
        std::optional<std::string> text, html;
    };
    // The first line ends in a space, which in flowed text means that it continues on the next
    // line. The lines are joined as "Hello world", and with delsp=yes the space goes too, giving
    // "Helloworld". Parameter values match in any case but only as a whole, so "flowed-x" leaves
    // the line break in place.
    const std::string flowed_body = "Hello \r\nworld";
    // With HTML alone the text is rendered from it while the HTML is kept unchanged. In the signed
    // message the boundary is written in RFC 2231 form: s%3D1 has to be decoded to "s=1" before
    // the delimiter lines of the body can match, or the text part would not be found.
    const Case cases[] = {
        {"plain only", "Content-Type: text/plain\r\n\r\nhi", "hi", std::nullopt},
        {"no content type", "Subject: x\r\n\r\nhi", "hi", std::nullopt},
        {"flowed delsp", "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\n" + flowed_body, "Helloworld",
         std::nullopt},
        {"flowed mixed case", "Content-Type: text/plain; format=Flowed; delsp=YES\r\n\r\n" + flowed_body, "Helloworld",
         std::nullopt},
        {"flowed keeps space", "Content-Type: text/plain; format=flowed\r\n\r\n" + flowed_body, "Hello world",
         std::nullopt},
        {"not flowed", "Content-Type: text/plain; format=flowed-x\r\n\r\n" + flowed_body, flowed_body, std::nullopt},
        {"html only renders text", "Content-Type: text/html\r\n\r\n<div>a &amp; b</div><p>c<br>d</p>",
         "a & b\nc\nd", "<div>a &amp; b</div><p>c<br>d</p>"},
        {"latin1 label", "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9 \x80", "café €", std::nullopt},
        {"qp koi8", "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=F0=D2=C9",
         "При", std::nullopt},
        {"rfc 2231 boundary of a signed message",
         "Content-Type: multipart/signed; protocol*=us-ascii''application%2Fpgp-signature;\r\n"
         " micalg*=us-ascii''pgp-sha256; boundary*=\"us-ascii''s%3D1\"\r\n\r\n"
         "--s=1\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
         "--s=1\r\nContent-Type: application/pgp-signature\r\n\r\nsig\r\n--s=1--\r\n",
         "signed text", std::nullopt},
        {"alternative",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
         "--b\r\nContent-Type: text/html\r\n\r\n<b>rich</b>\r\n--b--\r\n",
         "plain", "<b>rich</b>"},
    };
    for (const auto& c : cases) {
        // The sender line goes in front, so a case lists just the headers it is about, followed by
        // its blank line and body.
        const auto contents = extract_message_contents(parse("From: a@b.c\r\n" + c.raw), false);
        EXPECT_EQ(contents.body_text, c.text) << c.what;
        EXPECT_EQ(contents.body_html, c.html) << c.what;
    }
}

TEST(MessageContent, AttachmentNamesTypesAndContentIds) {
    const auto m = parse(mixed("Content-Type: text/plain\r\n\r\nbody",
                               {"Content-Type: application/pdf; name=\"ct.pdf\"\r\nContent-Disposition: attachment; "
                                "filename=\"cd.pdf\"\r\n\r\nPDF",
                                "Content-Type: application/pdf; name=\"only.pdf\"\r\nContent-Disposition: attachment\r\n\r\nPDF",
                                "Content-Disposition: attachment\r\n\r\nno type",
                                "Content-Type: image\r\nContent-Disposition: attachment\r\n\r\nraw",
                                "Content-Type: image/PNG\r\nContent-ID:   <<part1.x>> \r\nContent-Transfer-Encoding: base64\r\n\r\naW1n",
                                "Content-Type: image/png\r\nContent-Disposition: attachment\r\nContent-ID: <>\r\n\r\nimg",
                                "Content-Type: application/pdf\r\nContent-ID: <doc>\r\n\r\nPDF"}));
    // The file name of the disposition wins over the name in the content type, and a part with
    // neither is called "attachment". A missing type becomes application/octet-stream, and a type
    // without a subtype keeps its first half, so "image" gives image/octet-stream.
    const auto cache = extract_message_contents(m, false);
    ASSERT_EQ(cache.attachments.size(), 7u);
    EXPECT_EQ(cache.attachments[0].name, "cd.pdf");
    EXPECT_EQ(cache.attachments[1].name, "only.pdf");
    EXPECT_EQ(cache.attachments[2].name, "attachment");
    EXPECT_EQ(cache.attachments[2].mime, "application/octet-stream");
    EXPECT_EQ(cache.attachments[3].mime, "image/octet-stream");
    EXPECT_EQ(cache.attachments[4].content_id, "part1.x");
    EXPECT_EQ(cache.attachments[4].mime, "image/png");
    EXPECT_EQ(cache.attachments[4].content_base64, "aW1n");  // referenced image on the cache path
    // The size counts decoded bytes: the four base64 characters stand for the three bytes "img".
    EXPECT_EQ(cache.attachments[4].size, 3u);
    // Angle brackets with nothing between them count as no content id, and this image carries no
    // content on the cache path.
    EXPECT_FALSE(cache.attachments[5].content_id);
    EXPECT_FALSE(cache.attachments[5].content_base64);
    EXPECT_FALSE(cache.attachments[6].content_base64);  // a PDF never on the cache path
    for (const auto& a : extract_message_contents(m, true).attachments) EXPECT_TRUE(a.content_base64) << a.name;
}

// The S/MIME signature part of a signed message is its signature: listed
// neither as a file nor counted as one (the parsed parts keep it).
TEST(MessageContent, SmimeSignatureIsNoAttachment) {
    // The type goes into both the protocol parameter and the header of the signature part, since
    // the two have to agree in a multipart/signed message. The content is a complete part with its
    // own headers and no final line break.
    auto signed_mail = [](std::string_view type, std::string_view content) {
        return "From: a@example.com\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: multipart/signed; "
               "protocol=\"" + std::string(type) + "\"; micalg=sha-256; boundary=\"SS\"\r\n\r\n--SS\r\n" +
               std::string(content) + "\r\n--SS\r\nContent-Type: " + std::string(type) +
               "; name=\"smime.p7s\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\nMIIB\r\n--SS--\r\n";
    };
    const std::string pdf_inside =
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--XX\r\nContent-Type: application/pdf; name=\"plan.pdf\"\r\nContent-Disposition: attachment\r\n\r\nPDF\r\n--XX--";
    // The last case has the same type and file name as the signatures but sits in a
    // multipart/mixed message, and there it stays listed: what hides a signature is its place in a
    // signed message, not its type alone.
    struct Case {
        const char* what;
        std::string raw;
        std::vector<std::string> names;
    } cases[] = {
        {"pkcs7-signature", signed_mail("application/pkcs7-signature", "Content-Type: text/plain\r\n\r\nbody"), {}},
        {"x-pkcs7-signature", signed_mail("application/x-pkcs7-signature", "Content-Type: text/plain\r\n\r\nbody"), {}},
        {"a file in the signed content", signed_mail("application/pkcs7-signature", pdf_inside), {"plan.pdf"}},
        {"a signature file sent as a file",
         mixed("Content-Type: text/plain\r\n\r\nbody",
               {"Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\nContent-Disposition: attachment\r\n\r\nMIIB"}),
         {"smime.p7s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = parse(c.raw);
        const auto content = extract_message_contents(m, false);
        std::vector<std::string> names;
        for (const auto& a : content.attachments) names.push_back(a.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(content.body_text.value_or(""), "body");
    }
}

TEST(MessageContent, EnclosedMailsDescribedToThreeLevels) {
    std::string raw = "From: level4@example.com\r\nSubject: deepest\r\n\r\nbottom";
    // Builds from the inside out: each round wraps the message so far, so level 0 ends up
    // outermost. The boundaries L0 to L3 must differ, or a delimiter of an inner level would be
    // taken for one of an outer level.
    for (int level = 3; level >= 0; --level) {
        raw = "From: level" + std::to_string(level) + "@example.com\r\nSubject: s" + std::to_string(level) +
              "\r\nContent-Type: multipart/mixed; boundary=L" + std::to_string(level) + "\r\n\r\n--L" +
              std::to_string(level) + "\r\nContent-Type: text/plain\r\n\r\nbody\r\n--L" + std::to_string(level) +
              "\r\nContent-Type: message/rfc822\r\n\r\n" + raw + "\r\n--L" + std::to_string(level) + "--\r\n";
    }
    const auto c = extract_message_contents(parse(raw), false);
    ASSERT_EQ(c.attachments.size(), 1u);
    // Points into the extracted contents and starts at level 1. The two rounds of the loop move it
    // to level 2 and then level 3, the last one that is described.
    const AttachedMessage* e = &*c.attachments[0].message;
    for (int depth = 1; depth < 3; ++depth) {
        ASSERT_EQ(e->attachments.size(), 1u);
        ASSERT_TRUE(e->attachments[0].message) << depth;
        e = &*e->attachments[0].message;
    }
    EXPECT_EQ(e->from->addr, "level3@example.com");
    ASSERT_EQ(e->attachments.size(), 1u);
    EXPECT_EQ(e->attachments[0].mime, "message/rfc822");
    EXPECT_FALSE(e->attachments[0].message);  // the fourth level is a plain attachment
}

// With the defaults the part is recognised as a container by its file name, since its type is
// generic. Passing the TNEF type with some other name tests recognition by type instead.
std::string tnef_part(const std::string& container, std::string_view name = "winmail.dat",
                      std::string_view type = "application/octet-stream") {
    return "Content-Type: " + std::string(type) + "\r\nContent-Disposition: attachment; filename=\"" +
           std::string(name) + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64(container);
}

TEST(MessageContent, TnefContainers) {
    using testing::TnefBuilder;
    const std::string two = TnefBuilder().file("Report.DOCX", "doc").file("a.pdf", "pdf").bytes();
    auto c = extract_message_contents(
        parse(mixed("Content-Type: text/plain\r\n\r\n  ", {"Content-Type: text/csv\r\nContent-Disposition: attachment; filename=x.csv\r\n\r\n1",
                                                          tnef_part(two + "", "WINMAIL.DAT")})),
        false);
    // Three and not two: the container is replaced by the two files inside it, which follow the
    // part listed before it. Their types come from the extension, whatever its case.
    ASSERT_EQ(c.attachments.size(), 3u);
    EXPECT_EQ(c.attachments[0].name, "x.csv");
    EXPECT_EQ(c.attachments[1].name, "Report.DOCX");
    EXPECT_EQ(c.attachments[1].mime, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(c.attachments[2].mime, "application/pdf");
    EXPECT_EQ(c.body_text, "  ");  // no TNEF text: the blank own text stays

    // A container without files whose text becomes the body disappears.
    const std::string text_only = TnefBuilder().attr(1, 0x0002800C, "tnef body").bytes();
    // The message's own text is a space and a line break, which counts as blank, so the
    // container's text takes its place.
    c = extract_message_contents(parse(mixed("Content-Type: text/plain\r\n\r\n \r\n", {tnef_part(text_only)})), false);
    EXPECT_EQ(c.body_text, "tnef body");
    EXPECT_TRUE(c.attachments.empty());

    // Own non-blank text and own HTML: the container stays listed.
    const std::string alt = "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\n"
                            "own\r\n--A\r\nContent-Type: text/html\r\n\r\n<p>own</p>\r\n--A--";
    c = extract_message_contents(parse(mixed(alt, {tnef_part(text_only, "x.dat", "application/ms-tnef")})), false);
    EXPECT_EQ(c.body_text, "own");
    // The container's text was not used for the body, so dropping the container would lose that
    // text without a trace.
    ASSERT_EQ(c.attachments.size(), 1u);
    EXPECT_EQ(c.attachments[0].name, "x.dat");

    // A winmail.dat that is not TNEF is an ordinary attachment.
    c = extract_message_contents(parse(mixed("Content-Type: text/plain\r\n\r\nb", {tnef_part("not tnef at all")})), true);
    // The name alone is not enough: the content has to be readable as a container, and otherwise
    // the bytes are passed on unchanged.
    ASSERT_EQ(c.attachments.size(), 1u);
    EXPECT_EQ(c.attachments[0].name, "winmail.dat");
    EXPECT_EQ(c.attachments[0].content_base64, b64("not tnef at all"));
}

TEST(MessageContent, DigestWithPreambleAndHtml) {
    // A complete mail. In the digest below, each boundary is followed directly by a blank line, so
    // the parts have no headers of their own and take the default type of a digest,
    // message/rfc822.
    const std::string member = "From: m@example.com\r\nSubject: a\r\n\r\nmember body";
    const std::string raw = "From: l@example.com\r\nContent-Type: multipart/mixed; boundary=O\r\n\r\n--O\r\n"
                            "Content-Type: text/plain\r\n\r\nPreamble text\r\n--O\r\n"
                            "Content-Type: multipart/digest; boundary=D\r\n\r\n--D\r\n\r\n" +
                            member + "\r\n--D\r\n\r\n" + member + "\r\n--D--\r\n--O--\r\n";
    const auto c = extract_message_contents(parse(raw), false);
    ASSERT_TRUE(c.body_text);
    // Text that stands before the digest comes first, and the line of 70 dashes follows after an
    // empty line.
    EXPECT_TRUE(c.body_text->starts_with("Preamble text\n\n" + std::string(70, '-'))) << *c.body_text;
    EXPECT_TRUE(c.attachments.empty());
    EXPECT_FALSE(c.body_html);  // the text stood in the HTML list
}

TEST(MessageContent, MimeTypesForFileNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a.PDF", "application/pdf"}, {"x.jpeg", "image/jpeg"}, {"m.eml", "message/rfc822"},
        {"data.bin", "application/octet-stream"}, {"README", "application/octet-stream"},
        {"x.", "application/octet-stream"}, {"t.tar.gz", "application/octet-stream"}, {"c.ics", "text/calendar"}};
    // Only the last extension counts and its case does not matter. A name with no extension, with
    // nothing after the dot or with an unknown ending gets the general binary type.
    for (auto [name, type] : cases) EXPECT_EQ(mime_type_for_file_name(name), type) << name;
    // The name is compared without regard to case or surrounding spaces, but as a whole, so a
    // longer name that merely begins with it does not match. The type is enough by itself,
    // whatever the name.
    EXPECT_TRUE(is_tnef_part(" WinMail.DAT ", "application/octet-stream"));
    EXPECT_TRUE(is_tnef_part("x", "Application/MS-TNEF"));
    EXPECT_FALSE(is_tnef_part("winmail.dat.exe", "application/pdf"));
}

// `preamble`: body lines before each level's first boundary.
std::string nested_multiparts(std::size_t depth, std::string_view preamble = "") {
    std::string head, tail;
    head.reserve(depth * 60);
    for (std::size_t i = 0; i < depth; ++i) {
        head += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n" + std::string(preamble) +
                "--b" + std::to_string(i) + "\r\n";
        // Added in front, so that the innermost level closes first: for a depth of 2 the tail
        // closes b1 and then b0, the reverse of the order in which the head opened them.
        tail = "\r\n--b" + std::to_string(i) + "--\r\n" + tail;
    }
    return "From: deep@example.com\r\n" + head + "Content-Type: text/plain\r\n\r\ninnermost" + tail;
}

TEST(MessageContent, HostileNestingStaysBounded) {
    // Far deeper than the stack would take through GMime's recursive parser; the
    // guard leaves the deep part opaque.
    std::string head;
    const std::size_t depth = 20000;
    // All levels use the same boundary and none is ever closed, so the input is cut short as well
    // as deep.
    for (std::size_t i = 0; i < depth; ++i) head += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
    auto m = parse_message("From: x@example.com\r\n" + head + "\r\ninnermost\r\n");
    // What counts is that parsing and extraction both return. The contents are thrown away because
    // no particular text is promised at this depth.
    ASSERT_TRUE(m);
    (void)extract_message_contents(*m, true);

    // Nesting within the limit parses whole.
    const auto ok = parse(nested_multiparts(20));
    EXPECT_EQ(extract_message_contents(ok, false).body_text, "innermost");
    // Beyond it the part is opaque, never a crash; body lines with dashes
    // that are no boundary (mid-line, single, or another boundary's text) do
    // not hide the real boundaries from the guard.
    for (std::string_view preamble : {"", "a-b\r\n-\r\n x--b0\r\n--\r\n-b1\r\n\r\n", "text --b2\n---\n"}) {
        const auto deep = parse(nested_multiparts(kMaxMimeDepth + 10, preamble));
        const auto c = extract_message_contents(deep, false);
        // The innermost text lies inside the part that was left opaque, so no body is found, and
        // that part is listed as one binary attachment.
        EXPECT_FALSE(c.body_text) << preamble;
        ASSERT_EQ(c.attachments.size(), 1u) << preamble;
        EXPECT_EQ(c.attachments[0].mime, "application/octet-stream");
        // The counter-check: with the same preamble and just 20 levels the text is still found, so
        // the lines with dashes do not trip the guard by themselves.
        EXPECT_EQ(extract_message_contents(parse(nested_multiparts(20, preamble)), false).body_text, "innermost");
    }

    // Enclosed mails nested without end, and digests whose parts default to mails.
    std::string msgs = "From: z@example.com\r\n\r\nend";
    // This nests without a single boundary, so a guard that counted multiparts alone would not
    // notice the depth.
    for (int i = 0; i < 3000; ++i) msgs = "From: z@example.com\r\nContent-Type: message/rfc822\r\n\r\n" + msgs;
    ASSERT_TRUE(parse_message(msgs));
    std::string digests = "From: z@example.com\r\n\r\nend";
    // The parts have no content type header and become mails just because a digest is around them,
    // so the depth has to be found through that default. Each level has its own boundary and is
    // closed properly.
    for (int i = 0; i < 3000; ++i)
        digests = "From: z@example.com\r\nContent-Type: multipart/digest; boundary=\"d" + std::to_string(i) +
                  "\"\r\n\r\n--d" + std::to_string(i) + "\r\n\r\n" + digests + "\r\n--d" + std::to_string(i) + "--\r\n";
    auto d = parse_message(digests);
    ASSERT_TRUE(d);
    (void)extract_message_contents(*d, true);
}

TEST(MessageContent, BrokenEncodingsAndHugeHeaders) {
    const std::string huge_subject(400'000, 'S');
    // Several faults at once: a 50,000 character sender, a charset label that is not valid text
    // and a body that is not valid base64. None of them may keep the message from being parsed.
    const std::string raw = "From: " + std::string(50000, 'a') + "@x\r\nSubject: " + huge_subject +
                            "\r\nContent-Type: text/plain; charset=\"\xff\xfe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                            "!!!not base64===\r\n";
    auto m = parse_message(raw);
    ASSERT_TRUE(m);
    // Shows that the long subject arrives in full, with all 400,000 characters, and is not cut at
    // some limit.
    EXPECT_EQ(m->subject()->size(), huge_subject.size());
    (void)extract_message_contents(*m, true);
    EXPECT_FALSE(parse_message(""));  // nothing GMime reads as a message
}

}  // namespace
}  // namespace velta::mail
