/*
 * Checks how SVG data is recognised and turned into PNG, using small drawings built in memory and
 * reading the output size straight from the PNG header. svg_to_png reports why it refused, while
 * rasterize_svg_image first looks at media type and bytes, hands unrecognised data back unchanged
 * and returns nothing when a recognised image fails. The limits on input bytes, inflated bytes,
 * element count and output side are tried at or just past their edges. Error texts depend on the
 * interface language, so the tests that compare them first create a guard that switches it to
 * English.
 */
#include "message/svg_raster.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "core/ui_language.h"

namespace velta::mail {
namespace {

// The braces choose the iterator-range constructor, because string iterators cannot become byte
// values; the result is a copy of the text's bytes.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Compresses in a single call, so the result must fit the buffer from the start. The return codes
// are not looked at; a bad stream would show up in the tests that inflate it.
std::vector<std::uint8_t> gzip(std::string_view s) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // An upper bound for this stream's settings, hence asked for after deflateInit2. It lets one
    // Z_FINISH call complete.
    std::vector<std::uint8_t> out(deflateBound(&z, s.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The bound is larger than what was written; the unused tail would otherwise follow the gzip
    // data as zero bytes.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Declares the xlink and xi prefixes on the root so that inner may use them; an undeclared prefix
// would make the document unreadable for a reason the test does not mean. The text ends in
// "</svg>" even with empty content, which the input cap test relies on.
std::string drawing(int w, int h, std::string_view inner = "") {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                       R"(xmlns:xi="http://www.w3.org/2001/XInclude" width="{}" height="{}">{}</svg>)",
                       w, h, inner);
}

// The width and height of a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
    // Uses at(), so a truncated PNG throws and fails the test instead of being read past its end.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png.at(at)} << 24) | (std::uint32_t{png.at(at + 1)} << 16) |
               (std::uint32_t{png.at(at + 2)} << 8) | png.at(at + 3);
    };
    // The width follows the 8-byte signature and the header chunk's 4-byte length and 4-byte type,
    // so it starts at 16, and the height at 20.
    return {be32(16), be32(20)};
}

// Holds English for the length of a scope. The destructor sets French rather than whatever was set
// before, so guards should not be nested: the inner one would end English early.
struct English {
    English() { set_ui_language(UiLanguage::English); }
    ~English() { set_ui_language(UiLanguage::French); }
};

TEST(SvgSniff, MediaTypeAndFirstBytes) {
    // The tag starts more than 1100 bytes in, beyond the stretch that is searched, so this
    // otherwise valid document is not recognised.
    const std::string late = std::string("<?xml version=\"1.0\"?>") + std::string(1100, ' ') + "<svg/>";
    // A byte order mark, empty lines and blanks before the declaration must not hide the tag. The
    // same row has an image/png type, so the content can overrule the type.
    const std::string bom_lead = "\xEF\xBB\xBF\n\n  <?xml version=\"1.0\"?>\n<svg/>";
    struct Case {
        const char* mime;
        std::string data;
        bool svg;
    };
    const Case cases[] = {
        {"image/SVG+XML", "anything", true},
        {"image/png", bom_lead, true},
        {"image/png", late, false},
        {"", "<html><svg></svg></html>", false},
        {"", "GIF89a<svg", false},
        {"", "<svg", true},
        {"", "<sv", false},
        {"", "<!DOCTYPE svg><svg/>", true},
        {"", "<!-- a --><svg/>", true},
        {"", "<!-- a --><p/>", false},
        {"application/xml", std::string("\x1F\x8B") + "rest", true},
        {"", std::string("\x1F\x8B") + "rest", false},
    };
    // Gzip bytes show no tag, so they count as SVG only under a type that names xml. A tag found
    // after other markup or after "GIF89a" does not count.
    for (const auto& c : cases) EXPECT_EQ(sniff_svg(c.mime, bytes_of(c.data)), c.svg) << c.mime << " " << c.data.substr(0, 30);
}

TEST(SvgToPng, OutputSidesAreBoundedAndNeverEnlarged) {
    // Input width and height, then the expected output. 4096x1024 is halved to fit 2048. 10000x3
    // would scale its height to about 0.6, which is held at 1 because an image needs at least one
    // pixel.
    const std::tuple<int, int, std::uint32_t, std::uint32_t> cases[] = {
        {100, 50, 100, 50}, {4096, 1024, 2048, 512}, {10000, 3, 2048, 1}, {3, 10000, 1, 2048}};
    for (auto [w, h, ow, oh] : cases) {
        auto png = svg_to_png(bytes_of(drawing(w, h)));
        ASSERT_TRUE(png.ok()) << png.error().text();
        EXPECT_EQ(png_size(*png), std::make_pair(ow, oh)) << w << "x" << h;
    }
}

TEST(SvgToPng, TheInputCapIsTwoMebibytesExactly) {
    English english;
    // Cuts the six characters of "</svg>" and opens a comment, so the filler adds bytes without
    // adding elements.
    const std::string head = drawing(10, 10).substr(0, drawing(10, 10).size() - 6) + "<!--";
    const std::string tail = "--></svg>";
    std::string exact = head + std::string(kMaxSvgBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 2097152u);
    EXPECT_TRUE(svg_to_png(bytes_of(exact)).ok());
    std::string over = exact;
    // The extra byte goes inside the comment. The document stays well formed, so its size is the
    // only ground for refusal.
    over.insert(head.size(), "x");
    auto refused = svg_to_png(bytes_of(over));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid: SVG image too large");
    // The same failure seen through the wrapper: the type is recognised, so nothing is returned
    // rather than the original bytes.
    EXPECT_FALSE(rasterize_svg_image("image/svg+xml", bytes_of(over)));
}

TEST(SvgToPng, GzipIsInflatedHereWithinItsCap) {
    English english;
    auto gz = gzip(drawing(20, 10, R"(<rect width="20" height="10" fill="red"/>)"));
    // The type has to name xml here, since the compressed bytes do not show the tag. The 20x10
    // result proves that the drawing was inflated and read.
    auto rendered = rasterize_svg_image("application/xml", gz);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->first, "image/png");
    EXPECT_EQ(png_size(rendered->second), std::make_pair(20u, 10u));
    // Not recognised without a type naming xml: handed back as it came.
    auto untouched = rasterize_svg_image("", gz);
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->first, "");
    EXPECT_EQ(untouched->second, gz);

    // A small file that inflates past 8 MiB is refused before parsing.
    const std::string bomb = drawing(10, 10, "<!--" + std::string(kMaxInflatedSvgBytes, ' ') + "-->");
    auto small = gzip(bomb);
    // Far below the 2 MiB input cap, so the refusal that follows must come from the inflated size.
    ASSERT_LT(small.size(), 64u * 1024);
    auto refused = svg_to_png(small);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid: SVG image too large");

    auto cut = gz;
    // Half a gzip stream ends before its data is complete. That is reported as a parse error, not
    // as an image that is too large.
    cut.resize(cut.size() / 2);
    auto broken = svg_to_png(cut);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind(), AppError::Kind::Parse);
}

TEST(SvgToPng, ElementCountAndUnreadableDocuments) {
    English english;
    auto many = [](int groups) {
        std::string inner;
        for (int i = 0; i < groups; ++i) inner += "<g/>";
        return drawing(10, 10, inner);
    };
    // The root counts too: 49,999 groups make 50,000 elements, the last accepted number, and one
    // more group is refused.
    EXPECT_TRUE(svg_to_png(bytes_of(many(49999))).ok()) << "50,000 elements with the root";
    auto refused = svg_to_png(bytes_of(many(50000)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid: SVG image too large");

    auto unreadable = svg_to_png(bytes_of("<svg><g></svg>"));
    ASSERT_FALSE(unreadable.ok());
    // Only the beginning is compared, since the rest carries the detail of what could not be read.
    EXPECT_EQ(unreadable.error().text().rfind("parse: unreadable SVG: ", 0), 0u) << unreadable.error().text();
    EXPECT_FALSE(rasterize_svg_image("image/svg+xml", bytes_of("<svg><g></svg>")));
}

TEST(SvgToPng, NoReferenceToALocalFileResolves) {
    // A red 2x2 picture beside the test, reachable by a file URL.
    const auto dir = std::filesystem::temp_directory_path() / "corvane-svg-ref";
    std::filesystem::create_directories(dir);
    // The picture is made by the same renderer, so it is known to be a valid PNG that would show
    // if it were loaded.
    auto red = svg_to_png(bytes_of(drawing(2, 2, R"(<rect width="2" height="2" fill="red"/>)")));
    ASSERT_TRUE(red.ok());
    {
        // The inner block closes both streams, which writes their contents to disk before anything
        // refers to them.
        std::ofstream out(dir / "red.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(red->data()), static_cast<std::streamsize>(red->size()));
        std::ofstream text(dir / "secret.txt");
        text << "secret words";
    }
    const std::string file_url = "file://" + (dir / "red.png").string();
    // What an empty drawing of this size looks like. Each reference must give exactly these bytes,
    // so the comparison needs no knowledge of pixels.
    const auto blank = *svg_to_png(bytes_of(drawing(20, 20)));
    const std::string refs[] = {
        R"(<image width="20" height="20" href=")" + file_url + R"("/>)",
        R"(<image width="20" height="20" xlink:href=")" + file_url + R"("/>)",
        R"(<image width="20" height="20" href="red.png"/>)",
        R"(<text x="0" y="15"><xi:include href="file://)" + (dir / "secret.txt").string() + R"(" parse="text"/></text>)",
    };
    for (const auto& ref : refs) {
        auto png = svg_to_png(bytes_of(drawing(20, 20, ref)));
        // Refusing the document is also acceptable; only a picture that differs from the blank one
        // shows that the file was used.
        if (png.ok()) {
            EXPECT_EQ(*png, blank) << "drew the referenced file: " << ref;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velta::mail
