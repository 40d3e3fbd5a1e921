/*
 * Checks that a file name from a mail is cut to its last path component, stripped of control
 * characters, direction marks and invalid bytes and trimmed, with no value when nothing is left,
 * and that long names are shortened.
 */
#include "mail/mime/attachment_file_name.h"

#include <gtest/gtest.h>

namespace velta::mail {
namespace {

TEST(AttachmentFileName, Sanitised) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/absolute/path.txt", "path.txt"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"invoice\xE2\x80\xAE" "fdp.exe", "invoicefdp.exe"},  // right-to-left override
        {"a\tb\r\nc\x01.txt", "abc.txt"},
        {"\xE2\x81\xA6x\xE2\x81\xA9.txt", "x.txt"},  // isolates
        {"  spaced  ", "spaced"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"dir/", std::nullopt},
        {"", std::nullopt},
        {" \xE2\x80\x8F ", std::nullopt},
        {"bad\xFF" "byte", "badbyte"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_attachment_file_name(in), want) << in;
}

TEST(AttachmentFileName, LengthBoundKeepsExtensionAndCharacters) {
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "é";  // 400 bytes
    long_name += ".pdf";
    const auto out = sanitize_attachment_file_name(long_name);
    ASSERT_TRUE(out);
    EXPECT_LE(out->size(), kMaxFileNameBytes);
    // Each é takes two bytes, so a cut at the wrong offset would leave half a character before the
    // extension; a whole one here shows that the cut falls between characters.
    EXPECT_TRUE(out->ends_with("é.pdf"));
    const auto no_ext = sanitize_attachment_file_name(std::string(300, 'x'));
    EXPECT_EQ(no_ext->size(), kMaxFileNameBytes);
}

}  // namespace
}  // namespace velta::mail
