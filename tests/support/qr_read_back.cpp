/*
 * Unpacks a PNG data URI into a temporary file, has zbarimg read the symbol from it, and takes the
 * image's width straight from the PNG header.
 */
#include "support/qr_read_back.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

#include "core/base64.h"
#include "storage/storage_test_support.h"
#include "support/run_command.h"

namespace velta::test {

std::pair<std::string, int> read_back_qr(const std::string& data_uri) {
    constexpr std::string_view prefix = "data:image/png;base64,";
    EXPECT_TRUE(data_uri.starts_with(prefix));
    auto png = base64_decode(std::string_view(data_uri).substr(prefix.size()));
    EXPECT_TRUE(png);
    // EXPECT_TRUE records a failure but lets the function go on, so this return is what guards the
    // reads below. 24 bytes cover the signature and the IHDR chunk up to its width and height.
    if (!png || png->size() < 24) return {"", 0};
    storage::testing::TempDir dir;
    const auto path = dir.path() / "qr.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    const auto decoded = run_command({"zbarimg", "--quiet", "--raw", "-Sbinary", path.string()});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    std::string text = decoded.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The PNG's width: bytes 16..19 of the IHDR chunk, big-endian.
    const int side = ((*png)[16] << 24) | ((*png)[17] << 16) | ((*png)[18] << 8) | (*png)[19];
    return {text, side};
}

}  // namespace velta::test
