/*
 * Checks four small helpers against fixed inputs: toast XML, header parameter trimming, random
 * UUIDs and the wake-up signal of the sync task. The first three are plain calls, the UUID one
 * with its byte source swapped for a scripted one. The signal is shared state, so its test empties
 * it before use.
 */
#include "notify/toast_xml.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/uuid.h"
#include "message/header_param.h"
#include "sync/sync_notify.h"

namespace velta::notify {
namespace {

TEST(ToastXml, EscapesBothTextsInsideTheGenericTemplate) {
    const char* kHead = R"(<toast launch="open"><visual><binding template="ToastGeneric"><text>)";
    const struct {
        const char* title;
        const char* body;
        std::string inner;
    } cases[] = {
        {"", "", "</text><text>"},
        {"Tom & <Jerry>", "it's \"new\"", "Tom &amp; &lt;Jerry&gt;</text><text>it&apos;s &quot;new&quot;"},
        {"two\nlines", "b", "two\nlines</text><text>b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_toast_xml(c.title, c.body), kHead + c.inner + "</text></binding></visual></toast>") << c.title;
}

// The cut at the semicolon comes first, then the outer blanks, then the brackets: " <<a@b>> ; x=1"
// becomes "<<a@b>>" and then "a@b". Blanks inside the brackets therefore stay, as "< a@b >" shows.
TEST(HeaderParam, StripsParametersWhiteSpaceAndBrackets) {
    const std::pair<const char*, const char*> cases[] = {
        {"<a@b>", "a@b"},          {" <<a@b>> ; x=1", "a@b"}, {";<a@b>", ""},
        {"plain", "plain"},        {"<> \t", ""},             {"< a@b >", " a@b "},
        {"\u00a0<a@b>\u2003", "a@b"}, {"><a@b<>", "a@b"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(mail::strip_param_and_brackets(in), out) << in;
}

TEST(UuidV4, VersionAndVariantBitsInTheLowerCaseForm) {
    // With every random bit set, only the forced bits differ: the seventh byte ff becomes 4f for
    // the version, the ninth becomes bf for the variant.
    auto zeros = new_uuid_v4([](std::span<std::uint8_t> b) {
        std::fill(b.begin(), b.end(), 0xFF);
        return ok();
    });
    EXPECT_EQ(zeros.value(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    auto a = new_uuid_v4().value(), b = new_uuid_v4().value();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // A failing byte source must surface as the error itself, never as a UUID made from an
    // unfilled buffer.
    auto failing = new_uuid_v4([](std::span<std::uint8_t>) -> Result<> { return AppError::io("no entropy"); });
    EXPECT_EQ(failing.error().text(), "I/O: no entropy");
}

TEST(SyncNotify, AWakeUpGivenWhileNobodyWaitsIsKeptOnce) {
    // Drops a wake-up that earlier code in this process may have left, which would otherwise count
    // as one of ours.
    sync::sync_task_signal().take_pending();
    sync::notify_sync_task();
    sync::notify_sync_task();
    EXPECT_TRUE(sync::sync_task_signal().take_pending());
    EXPECT_FALSE(sync::sync_task_signal().take_pending());
}

}  // namespace
}  // namespace velta::notify
