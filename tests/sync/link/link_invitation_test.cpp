// The invitation as the two devices see it: the text a joining device is
// given, read as a deep link or a code, and the QR image the offering
// device shows, read back by an independent decoder (zbarimg).

#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/ui_language.h"
#include "storage/storage_test_support.h"
#include "support/run_command.h"
#include "sync/link/link_input.h"
#include "sync/link/link_qr.h"

namespace velta::sync {
namespace {

TEST(LinkInput, DeepLinksCodesAndTheirEdges) {
    struct Case {
        std::string text;
        std::optional<std::string> link_id, api_base, code;
    };
    const std::vector<Case> cases = {
        {" \u00a0\t", {}, {}, {}},
        {"  K7Q1-M4TX \n", {}, {}, "K7Q1-M4TX"},
        {"corvane://link/lnk-1", "lnk-1", {}, {}},
        {"corvane://link/a%2Fb?x=1&a=http%3a%2f%2f127.0.0.1%3A8080&a=https%3A%2F%2Fother", "a%2Fb",
         "http://127.0.0.1:8080", {}},
        {"corvane://link/id?a=%4+%zz%4", "id", "%4+%zz%4", {}},
        {"corvane://link/id?a=%FF", "id", "\xEF\xBF\xBD", {}},
        {"corvane://link/id?a=", "id", "", {}},
        {"CORVANE://link/id", {}, {}, "CORVANE://link/id"},
    };
    for (const auto& c : cases) {
        const LinkInput got = parse_link_input(c.text);
        EXPECT_EQ(got.link_id, c.link_id) << c.text;
        EXPECT_EQ(got.api_base, c.api_base) << c.text;
        EXPECT_EQ(got.code, c.code) << c.text;
    }
}

// The QR image decoded by zbarimg: the text it holds, and the image's side.
std::pair<std::string, int> read_back(const std::string& data_uri) {
    constexpr std::string_view prefix = "data:image/png;base64,";
    EXPECT_TRUE(data_uri.starts_with(prefix));
    auto png = base64_decode(std::string_view(data_uri).substr(prefix.size()));
    EXPECT_TRUE(png);
    storage::testing::TempDir dir;
    const auto path = dir.path() / "qr.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    const auto decoded = test::run_command({"zbarimg", "--quiet", "--raw", "-Sbinary", path.string()});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    std::string text = decoded.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The PNG's width: bytes 16..19 of the IHDR chunk, big-endian.
    const int side = ((*png)[16] << 24) | ((*png)[17] << 16) | ((*png)[18] << 8) | (*png)[19];
    return {text, side};
}

TEST(LinkQr, TheImageHoldsTheDeepLinkAtTheSpecifiedSize) {
    const std::string link = "corvane://link/lnk-1-a9f?a=http%3A%2F%2F127.0.0.1%3A40123";
    const auto [text, side] = read_back(qr_png_data_uri(link).value());
    EXPECT_EQ(text, link);
    // 45 bytes at level M need version 4 (33 modules): 41 with the quiet
    // zone, modules of ceil(220 / 41) = 6 pixels.
    EXPECT_EQ(side, 246);
    const std::string svg = qr_svg(link).value();
    EXPECT_NE(svg.find("fill=\"#0b1220\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#ffffff\""), std::string::npos);
}

TEST(LinkQr, ATextNoVersionHoldsFailsWithTheEncodersReason) {
    const UiLanguage saved = ui_language();
    set_ui_language(UiLanguage::English);
    auto too_long = qr_png_data_uri("corvane://link/" + std::string(3000, 'x'));
    set_ui_language(saved);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().text(), "QR code: data too long");
}

}  // namespace
}  // namespace velta::sync
