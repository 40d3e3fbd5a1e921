/*
 * Builds containers in memory, decodes them with tnef_decode and checks the attachments, text and
 * html that come out; the last test feeds raw property streams to mapi_properties instead. Tables
 * of cases carry a `what` label that is printed when a case fails. Two tests also compare the file
 * names with those listed by the external tnef program, and do without that comparison where it is
 * not installed.
 */
#include "mail/mime/tnef.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tnef_builder.h"

namespace velta::mail {
namespace {

using testing::le32;
using testing::MapiBuilder;
using testing::TnefBuilder;

constexpr std::uint32_t attAttachRendData = 0x00069002;
constexpr std::uint32_t attAttachTitle = 0x00018010;
constexpr std::uint32_t attAttachData = 0x0006800F;
constexpr std::uint32_t attAttachment = 0x00069005;
constexpr std::uint32_t attMsgProps = 0x00069003;
constexpr std::uint32_t attOemCodepage = 0x00069007;
constexpr std::uint32_t attBody = 0x0002800C;

std::string str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Wraps RTF in the stored, uncompressed form. The first size counts the text and the 12 header
// bytes that follow that field, the second the text alone: the 9 bytes of "{\rtf1 x}" give 21 and
// 9.
std::string mela(std::string_view rtf) {
    return le32(static_cast<std::uint32_t>(rtf.size() + 12)) + le32(static_cast<std::uint32_t>(rtf.size())) + "MELA" +
           le32(0) + std::string(rtf);
}

// Debian's tnef program lists the files it finds in a container.
std::optional<std::vector<std::string>> names_read_by_tnef_program(const std::string& container) {
    // No value means the program is absent; an empty list means that it was there but no name was
    // read.
    if (std::system("command -v tnef >/dev/null 2>&1") != 0) return std::nullopt;
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Calls within one process share the name, which is why the directory is removed at the end.
    const auto dir = std::filesystem::temp_directory_path() / ("tnef-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "winmail.dat";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program opens it.
    std::ofstream(file, std::ios::binary) << container;
    const std::string cmd = "tnef --list -f '" + file.string() + "' 2>/dev/null";
    std::vector<std::string> names;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            // "name<TAB>|<TAB>file written"; the name as stored, path included.
            std::string s(line);
            // A line without the separator is kept whole, since find() then returns npos; its line
            // ending is cut off by the loop below.
            s = s.substr(0, s.find("\t|"));
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            // The program may print a stored path where the decoder gives a bare name, so both
            // kinds of slash are cut at: "C:\temp\report.pdf" becomes "report.pdf".
            if (const auto sep = s.find_last_of("/\\"); sep != std::string::npos) s = s.substr(sep + 1);
            if (!s.empty()) names.push_back(s);
        }
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    return names;
}

TEST(Tnef, RefusesWhatIsNotTnef) {
    EXPECT_FALSE(tnef_decode("", 0));
    // The first three of the four signature bytes: a matching start is not enough.
    EXPECT_FALSE(tnef_decode("\x78\x9F\x3E", 0));
    EXPECT_FALSE(tnef_decode("abcdefgh", 0));
    // Signature and two-byte key with no attribute after them: six bytes that decode to an empty
    // result, not to a refusal. The explicit length keeps the zero byte in the literal.
    auto empty = tnef_decode(le32(0x223E9F78) + std::string("\x01\x00", 2), 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->attachments.empty());
    EXPECT_FALSE(empty->text);
    EXPECT_FALSE(empty->html);
}

TEST(Tnef, FilesInStreamOrderMatchTheTnefProgram) {
    const std::string container = TnefBuilder().file("report.pdf", "%PDF").file("notes.txt", "hello").bytes();
    auto t = tnef_decode(container, 0);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->attachments.size(), 2u);
    EXPECT_EQ(t->attachments[0].name, "report.pdf");
    EXPECT_EQ(str(t->attachments[0].data), "%PDF");
    EXPECT_EQ(t->attachments[1].name, "notes.txt");
    EXPECT_EQ(str(t->attachments[1].data), "hello");
    // The classic layout written by file() carries no MIME tag, and the decoder must not derive
    // one from the name.
    EXPECT_FALSE(t->attachments[0].mime);

    auto program = names_read_by_tnef_program(container);
    // The skip comes last, so the decoder's own results have been checked by the time the test is
    // marked as skipped.
    if (!program) GTEST_SKIP() << "the tnef program is not installed";
    EXPECT_EQ(*program, (std::vector<std::string>{"report.pdf", "notes.txt"}));
}

// The same attachment is named twice, by its title attribute and by its properties. The property
// name must win and lose its path, the MIME tag comes out in lower case, and the content id loses
// its angle brackets.
TEST(Tnef, AttachmentProperties) {
    const std::string props = MapiBuilder()
                                  .text(0x3707, "C:\\temp\\report.pdf")
                                  .text(0x370E, "Image/PNG")
                                  .text(0x3712, "<img1>")
                                  .bytes();
    const std::string container = TnefBuilder()
                                      .attr(2, attAttachRendData, std::string(14, '\0'))
                                      .attr(2, attAttachTitle, std::string("title.bin\0", 10))
                                      .attr(2, attAttachData, "PNGDATA")
                                      .attr(2, attAttachment, props)
                                      .bytes();
    auto t = tnef_decode(container, 0);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->attachments.size(), 1u);
    EXPECT_EQ(t->attachments[0].name, "report.pdf");
    EXPECT_EQ(t->attachments[0].mime, "image/png");
    EXPECT_EQ(t->attachments[0].content_id, "img1");

    auto program = names_read_by_tnef_program(container);
    // Unlike the test above, this one passes without a skip when the program is absent.
    if (program) {
        EXPECT_EQ(*program, std::vector<std::string>{"report.pdf"});
    }
}

TEST(Tnef, NamesMimeTagsAndDataObjects) {
    struct Case {
        const char* what;
        std::string props;
        std::optional<std::string> name;  // none: dropped
        std::optional<std::string> mime;
        std::string data;
    };
    // The same 23 bytes serve two cases: as type 0x000D the first 16 are dropped and "payload" is
    // left, as type 0x0102 all of them are data. "short" has fewer than 16 bytes, so as an object
    // it leaves no data and its attachment is dropped.
    const std::string obj = std::string(16, 'G') + "payload";
    const Case cases[] = {
        {"blank name", MapiBuilder().text(0x3001, "   ").var(0x3701, 0x0102, "bin").bytes(), "attachment",
         std::nullopt, "bin"},
        {"object drops 16 bytes", MapiBuilder().text(0x3704, "a.bin").var(0x3701, 0x000D, obj).bytes(), "a.bin",
         std::nullopt, "payload"},
        {"binary taken whole", MapiBuilder().text(0x3704, "a.bin").var(0x3701, 0x0102, obj).bytes(), "a.bin",
         std::nullopt, obj},
        {"mime with space", MapiBuilder().text(0x3704, "a").text(0x370E, "image png").var(0x3701, 0x0102, "x").bytes(),
         "a", std::nullopt, "x"},
        {"mime without slash", MapiBuilder().text(0x3704, "a").text(0x370E, "png").var(0x3701, 0x0102, "x").bytes(),
         "a", std::nullopt, "x"},
        {"UTF-16 long name", MapiBuilder().text(0x3707, testing::utf16le(u"Ünïcode.txt"), 0x001F).var(0x3701, 0x0102, "x").bytes(),
         "Ünïcode.txt", std::nullopt, "x"},
        {"control chars removed", MapiBuilder().text(0x3704, "a\tb\x01.txt").var(0x3701, 0x0102, "x").bytes(),
         "ab.txt", std::nullopt, "x"},
        {"no data is dropped", MapiBuilder().text(0x3704, "nodata.txt").bytes(), std::nullopt, std::nullopt, ""},
        {"short object is dropped", MapiBuilder().text(0x3704, "s").var(0x3701, 0x000D, "short").bytes(),
         std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The properties stand alone, with no RendData, title or data attribute around them, so
        // name and data can come from nowhere else and this one attribute has to be enough for an
        // attachment.
        auto t = tnef_decode(TnefBuilder().attr(2, attAttachment, c.props).bytes(), 0);
        ASSERT_TRUE(t) << c.what;
        // A dropped attachment does not spoil the container: decoding still succeeds, with an
        // empty list.
        if (!c.name) {
            EXPECT_TRUE(t->attachments.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(t->attachments.size(), 1u) << c.what;
        EXPECT_EQ(t->attachments[0].name, *c.name) << c.what;
        EXPECT_EQ(t->attachments[0].mime, c.mime) << c.what;
        EXPECT_EQ(str(t->attachments[0].data), c.data) << c.what;
    }
}

TEST(Tnef, CodePageOfTitles) {
    const std::string cyr = "\xCF\xF0\xE8\xE2\xE5\xF2.txt";  // "Привет" in windows-1251
    // The code page attribute stands before the title it applies to.
    auto with = tnef_decode(TnefBuilder().attr(1, attOemCodepage, le32(1251) + le32(0)).file(cyr, "x").bytes(), 0);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->attachments.at(0).name, "Привет.txt");
    // With no code page given, the byte 0xE9 must come out as é, its value in the Western code
    // pages.
    auto without = tnef_decode(TnefBuilder().file("caf\xE9.txt", "x").bytes(), 0);
    EXPECT_EQ(without->attachments.at(0).name, "café.txt");
}

TEST(Tnef, Bodies) {
    // This one RTF body yields both results: "Hi" as text and, through its htmltag groups,
    // "<p>Hi</p>" as html.
    const std::string rtf = mela("{\\rtf1\\fromhtml1{\\*\\htmltag <p>}Hi{\\*\\htmltag </p>}}");
    struct Case {
        const char* what;
        std::string container;
        // Compared as optionals: no value demands that the body is absent, which an empty string
        // would not satisfy.
        std::optional<std::string> text, html;
    };
    // Text and html are chosen separately. With an html property beside the RTF, the html is
    // "<b>own</b>" while the text is still the RTF's "Hi"; a blank attBody counts as no text at
    // all.
    const Case cases[] = {
        {"rtf only", TnefBuilder().attr(1, attMsgProps, MapiBuilder().var(0x1009, 0x0102, rtf).bytes()).bytes(), "Hi",
         "<p>Hi</p>"},
        {"PR_HTML wins over the RTF html",
         TnefBuilder().attr(1, attMsgProps, MapiBuilder().var(0x1009, 0x0102, rtf).var(0x1013, 0x0102, "<b>own</b>").bytes()).bytes(),
         "Hi", "<b>own</b>"},
        {"blank attBody falls back to RTF",
         TnefBuilder().attr(1, attBody, std::string("  \r\n\0", 5)).attr(1, attMsgProps, MapiBuilder().var(0x1009, 0x0102, rtf).bytes()).bytes(),
         "Hi", "<p>Hi</p>"},
        {"body trimmed", TnefBuilder().attr(1, attBody, "\r\n  text \r\n\r\n").bytes(), "text", std::nullopt},
        {"PR_BODY with code page",
         TnefBuilder().attr(1, attMsgProps, MapiBuilder().text(0x1000, "caf\xE9").bytes()).bytes(), "café", std::nullopt},
        {"html in its own code page",
         TnefBuilder().attr(1, attMsgProps, MapiBuilder().u32(0x3FDE, 1251).var(0x1013, 0x0102, "\xCF").bytes()).bytes(),
         std::nullopt, "П"},
        {"msg props at attachment level are skipped",
         TnefBuilder().attr(2, attMsgProps, MapiBuilder().text(0x1000, "x").bytes()).bytes(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = tnef_decode(c.container, 0);
        ASSERT_TRUE(t) << c.what;
        EXPECT_EQ(t->text, c.text) << c.what;
        EXPECT_EQ(t->html, c.html) << c.what;
    }
}

TEST(Tnef, EmbeddedMessages) {
    // Makes a container whose one attachment is itself a container: 0x3705 with value 5 marks an
    // embedded message, and the inner bytes follow a 16-byte prefix, as in other object values.
    auto embedded = [](const std::string& inner, std::optional<std::string> name) {
        MapiBuilder props;
        if (name) props.text(0x3001, *name);
        props.u32(0x3705, 5).var(0x3701, 0x000D, std::string(16, 'G') + inner);
        return TnefBuilder().attr(2, attAttachment, props.bytes()).bytes();
    };
    const std::string inner_text = TnefBuilder().attr(1, attBody, "minutes text").file("plan.pdf", "%PDF").bytes();
    auto t = tnef_decode(embedded(inner_text, "Minutes"), 0);
    ASSERT_TRUE(t);
    // The embedded message is flattened into the outer list: its body comes first, as a file named
    // after the message, then its own files.
    ASSERT_EQ(t->attachments.size(), 2u);
    EXPECT_EQ(t->attachments[0].name, "Minutes.txt");
    EXPECT_EQ(t->attachments[0].mime, "text/plain");
    EXPECT_EQ(str(t->attachments[0].data), "minutes text");
    EXPECT_EQ(t->attachments[1].name, "plan.pdf");

    // Without a name the file is called "message"; the extension and MIME type follow the kind of
    // body found.
    t = tnef_decode(embedded(TnefBuilder().attr(1, attBody, "x").bytes(), std::nullopt), 0);
    EXPECT_EQ(t->attachments.at(0).name, "message.txt");
    const std::string html_only =
        TnefBuilder().attr(1, attMsgProps, MapiBuilder().var(0x1013, 0x0102, "<i>h</i>").bytes()).bytes();
    t = tnef_decode(embedded(html_only, std::nullopt), 0);
    EXPECT_EQ(t->attachments.at(0).name, "message.html");
    EXPECT_EQ(t->attachments.at(0).mime, "text/html");

    // Nested four deep: the embedded message found at level 3 is dropped.
    std::string nested = TnefBuilder().attr(1, attBody, "deepest").bytes();
    for (int i = 0; i < 4; ++i) nested = embedded(nested, "L" + std::to_string(i));
    t = tnef_decode(nested, 0);
    ASSERT_TRUE(t);
    // The containers in between have no body or file of their own, so dropping the deepest one
    // leaves nothing.
    EXPECT_TRUE(t->attachments.empty());
    std::string three = TnefBuilder().attr(1, attBody, "deep").bytes();
    for (int i = 0; i < 3; ++i) three = embedded(three, "L" + std::to_string(i));
    // One level less: the body at level 3 is still read and passed up through each level as a
    // single attachment.
    EXPECT_EQ(tnef_decode(three, 0)->attachments.size(), 1u);
}

TEST(Tnef, LimitsAndHostileLengths) {
    TnefBuilder many;
    for (int i = 0; i < 600; ++i) many.file("f" + std::to_string(i), "x");
    auto t = tnef_decode(many.bytes(), 0);
    ASSERT_TRUE(t);
    // The files beyond the limit are left out and the decode still succeeds.
    EXPECT_EQ(t->attachments.size(), 500u);

    // An attribute length near 2^32 ends the stream; what came before stays.
    std::string huge = TnefBuilder().file("kept.txt", "x").bytes();
    // Four bytes follow a declared length of 0xFFFFFFF8. Added to a 32-bit position, that length
    // would step back by 8 and look as if it fitted.
    huge += std::string("\x02", 1) + le32(attAttachData) + le32(0xFFFFFFF8) + "tail";
    t = tnef_decode(huge, 0);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->attachments.size(), 1u);
    EXPECT_EQ(t->attachments[0].name, "kept.txt");

    // Truncated containers at every length never read past the end.
    const std::string full = TnefBuilder()
                                 .file("a.txt", "abc")
                                 .attr(1, attMsgProps, MapiBuilder().var(0x1009, 0x0102, mela("{\\rtf1 x}")).bytes())
                                 .bytes();
    // The results are ignored, as short prefixes are refused and longer ones decode in part. Each
    // prefix is a string of its own, so a read beyond n leaves the buffer, where a memory checker
    // can notice it.
    for (std::size_t n = 0; n <= full.size(); ++n) (void)tnef_decode(full.substr(0, n), 0);
}

TEST(MapiProperties, HostileCountsAndLengths) {
    struct Case {
        const char* what;
        std::string stream;
        std::size_t entries;
    };
    // A well-formed property of 16 bytes. Placed after a bad or empty record, it shows whether
    // reading went on (1 entry) or ended there (0).
    const std::string one = testing::le16(0x001E) + testing::le16(0x3001) + le32(1) + le32(2) + std::string("ab\0\0", 4);
    // The large numbers are picked at the edge of 32-bit arithmetic. 0x40000001 values of 4 bytes
    // wrap to 4, just what follows in the stream; a length of 0xFFFFFFFD rounded up to a multiple
    // of four wraps to 0. A count of 0xFFFFFFFF properties with one present keeps that one.
    const Case cases[] = {
        {"count beyond the data", le32(0xFFFFFFFF) + one, 1},
        {"value length near 2^32", le32(1) + testing::le16(0x0102) + testing::le16(0x3701) + le32(1) + le32(0xFFFFFFFE) + "ab", 0},
        {"value count near 2^32", le32(1) + testing::le16(0x0102) + testing::le16(0x3701) + le32(0xFFFFFFFF) + le32(1) + std::string("a\0\0\0", 4), 0},
        {"multi-valued fixed count near 2^32", le32(1) + testing::le16(0x1003) + testing::le16(0x3705) + le32(0x40000001) + le32(5), 0},
        {"named property name length near 2^32",
         le32(1) + testing::le16(0x0003) + testing::le16(0x8001) + std::string(16, 'g') + le32(1) + le32(0xFFFFFFFD), 0},
        {"unknown name kind ends", le32(2) + testing::le16(0x0003) + testing::le16(0x8001) + std::string(16, 'g') + le32(7) + one, 0},
        {"unknown type ends", le32(2) + testing::le16(0x0099) + testing::le16(0x3001) + one, 0},
        {"zero values give no entry", le32(2) + testing::le16(0x0102) + testing::le16(0x3701) + le32(0) + one, 1},
        {"named numeric", le32(1) + testing::le16(0x0003) + testing::le16(0x8001) + std::string(16, 'g') + le32(0) + le32(9) + le32(5), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(mapi_properties(c.stream).size(), c.entries) << c.what;
}

}  // namespace
}  // namespace velta::mail
