// The parser decodes bodies itself, chunk by chunk, instead of through GMime's
// filter streams: every transfer encoding, broken input and chunk seam (the
// cuts at 4 and 64 KiB) must give exactly the bytes GMime's own filters give.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mime/parsed_message.h"

namespace velta::mail {
namespace {

// Puts the body into the second part of a two-part message, so it is the one attachment. The line
// break written after the body belongs to the closing boundary and is not part of the content. An
// empty encoding leaves the header out altogether.
std::string message_with_body(std::string_view encoding, std::string_view body) {
    std::string raw = "From: a@example.com\r\nSubject: t\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
                      "Content-Type: text/plain\r\n\r\nsee the file\r\n--XX\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f.bin\r\n";
    if (!encoding.empty()) raw += "Content-Transfer-Encoding: " + std::string(encoding) + "\r\n";
    raw += "\r\n";
    raw += body;
    raw += "\r\n--XX--\r\n";
    return raw;
}

// The attachment's bytes as GMime's data wrapper writes them through its filters.
std::string gmime_filtered(const std::string& raw) {
    g_mime_init();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    std::string out;
    GMimeObject* root = msg ? g_mime_message_get_mime_part(msg) : nullptr;
    // Any other structure leaves the result empty. The root, the part and the byte array are
    // borrowed from their owners, so the bytes are copied out before the stream that holds them is
    // released.
    if (root && GMIME_IS_MULTIPART(root) && g_mime_multipart_get_count(GMIME_MULTIPART(root)) == 2) {
        GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(root), 1);
        GMimeStream* mem = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), mem);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        out.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_object_unref(mem);
    }
    if (msg) g_object_unref(msg);
    g_object_unref(parser);
    g_object_unref(stream);
    return out;
}

std::string ours(const std::string& raw) {
    auto m = parse_message(raw);
    // A marker text and not an empty string: the helper above returns an empty string when it
    // finds no attachment, so a failure on both sides would otherwise count as a match.
    if (!m || m->attachments.size() != 1) return "<no attachment>";
    return m->parts[m->attachments.front()].content;
}

// A body of 200 KB with `seam` written from offset `at` on.
std::string across_chunks(std::string_view fill, std::string_view seam, std::size_t at) {
    std::string body;
    while (body.size() + fill.size() < at) body += fill;
    // The loop stops short of the offset and this fills the rest, so the seam starts exactly there
    // whatever the length of the fill. With a fill of 4 and an offset of 4095 the loop ends at
    // 4092 bytes and three letters are added.
    body.append(at - body.size(), 'a');
    body += seam;
    while (body.size() < 200'000) body += fill;
    return body;
}

struct BodyCase {
    const char* what;
    std::string encoding;
    std::string body;
};

TEST(BodyDecoding, SameBytesAsGmimeFilters) {
    std::string lines;
    // A line is 76 characters plus CRLF, 78 bytes, which does not divide 4096, so successive cuts
    // fall at different places in a line.
    for (int i = 0; i < 4000; ++i) lines += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
    std::string odd_lines;  // groups run across line ends
    for (int i = 0; i < 3000; ++i) odd_lines += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejA\n";
    // The 3000 lines of 71 characters make 213,000, a multiple of four, so this line begins a new
    // group and its padding is valid.
    odd_lines += "QUI=\n";
    std::string padded;  // "=" closes every group and every chunk
    while (padded.size() < 100'000) padded += "SGk=";
    std::string wide;
    // A line takes 4099 bytes, three more than a 4 KiB chunk, so the soft break moves by three
    // bytes against the cuts from line to line.
    for (int i = 0; i < 300; ++i) wide += std::string(4096, 'Z') + "=\r\n";
    // The lengths place one byte on each side of a cut. For example, 4094 letters and a line feed
    // fill offsets 0 to 4094, so the first "=" is the last byte before the 4096 cut and the second
    // opens the next chunk; 65534 letters do the same at 64 KiB. The binary case passes its length
    // because the text holds a NUL, which would otherwise end it.
    const std::vector<BodyCase> cases = {
        {"base64 lines", "base64", "SGVsbG8sIHdvcmxkIQ==\r\nAAECAwQFBgc=\r\n"},
        {"base64 junk, spaces, no padding", "base64", "SGVs bG8s\tIH*dv!cmxk\r\nIQ"},
        {"base64 data after padding", "base64", "SGk=SGk=\r\nAA=="},
        {"base64 three chars", "BASE64", "QUJ"},
        {"base64 only junk", "base64", "!!!not base64===\r\n"},
        {"base64 many chunks", "base64", lines},
        {"base64 LF lines of odd length", "base64", odd_lines},
        {"base64 stray character after 100 KB", "base64", lines.substr(0, 100'000) + "*" + lines.substr(100'000)},
        {"base64 unpadded end after many chunks", "base64", lines + "QUJ"},
        {"base64 final padding split by a cut", "base64", std::string(4094, 'Q') + "\n==\r\n"},
        {"base64 final padding just after a cut", "base64", std::string(4095, 'Q') + "\n="},
        {"base64 final padding split by the 64 KiB cut", "base64", std::string(65534, 'Q') + "\n==\r\n"},
        {"base64 group and line end across the 64 KiB cut", "base64",
         std::string(65534, 'Q') + "\r\n" + std::string(65538, 'Q') + "\r\n"},
        {"base64 stray character just after the 64 KiB cut", "base64", std::string(65536, 'Q') + "*QQQQ"},
        {"base64 quantum across the seam", "base64", across_chunks("QUJD", "QUJDRA==\r\nRUZH", 4095)},
        {"base64 padding at every cut", "base64", padded},
        {"base64 padding just before a cut", "base64", across_chunks("QUJD", "QQ==QUJD", 4092)},
        {"qp soft breaks and escapes", "quoted-printable", "caf=C3=A9 =3d =3D\r\nlong=\r\nline=\nend"},
        {"qp broken escapes", "quoted-printable", "a=ZZ b=4 c==41 d=\r\n=\r\n="},
        {"qp trailing white space", "quoted-printable", "trailing   \r\ntabs\t\t\r\nend  "},
        {"qp escape across the seam", "quoted-printable", across_chunks("x=41y", "=C3=A9", 4095)},
        {"qp soft break across the seam", "quoted-printable", across_chunks("abc", "=\r\nnext", 8191)},
        {"qp escape across the 64 KiB cut", "quoted-printable", across_chunks("x=41y", "=C3=A9", 65535)},
        {"qp long lines", "quoted-printable", wide},
        {"7bit", "7bit", "plain\r\ntext"},
        {"8bit", "8bit", "caf\xC3\xA9\r\n\xFF\xFE"},
        {"binary", "binary", std::string("a\0b\r\nc", 6)},
        {"no encoding header", "", "as written\r\n"},
        {"unknown encoding", "x-gzip64", "SGVsbG8="},
        {"uuencode", "x-uuencode", "begin 644 f.bin\r\n#86)C\r\n`\r\nend\r\n"},
        {"empty base64", "base64", ""},
    };
    for (const auto& c : cases) {
        // Both sides read the same raw message and no expected bytes are written down, so what
        // counts as right for broken input is whatever GMime does with it.
        const std::string raw = message_with_body(c.encoding, c.body);
        const std::string want = gmime_filtered(raw);
        const std::string got = ours(raw);
        EXPECT_EQ(got.size(), want.size()) << c.what;
        // Compared as a truth value so that a mismatch prints the case name and not two bodies
        // that can exceed a megabyte.
        EXPECT_TRUE(got == want) << c.what;
    }
}

}  // namespace
}  // namespace velta::mail
