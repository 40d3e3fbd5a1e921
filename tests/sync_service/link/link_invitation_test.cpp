// The invitation as the two devices see it: the text a joining device is
// given, read as a deep link or a code, and the QR image the offering
// device shows, read back by an independent decoder (zbarimg).

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "support/qr_read_back.h"
#include "sync_service/link/link_input.h"
#include "sync_service/link/link_qr.h"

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

TEST(LinkQr, TheImageHoldsTheDeepLinkAtTheSpecifiedSize) {
    const std::string link = "corvane://link/lnk-1-a9f?a=http%3A%2F%2F127.0.0.1%3A40123";
    const auto [text, side] = test::read_back_qr(qr_png_data_uri(link).value());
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
