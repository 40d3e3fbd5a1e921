// The plugin's data files: channel choice, rollout bucket, endpoint list,
// the device token (protected, or plain from before) and its removal.

#include <gtest/gtest.h>

#include "updates/data_files.h"
#include "zav_fixture.h"

namespace velta::updates {
namespace {

using testing::ZavFixture;

// Stable and beta come first, then the channel and its fallback, each added only when it is
// neither empty nor already listed.
TEST(PluginChannels, OfferedListsHaveNoDuplicates) {
    struct Row {
        const char *channel, *fallback;
        std::vector<std::string> offered;
    };
    const Row rows[] = {
        {"stable", "stable", {"stable", "beta"}},
        {"beta", "beta", {"stable", "beta"}},
        {"interne", "interne", {"stable", "beta", "interne"}},
        {"interne", "nightly", {"stable", "beta", "interne", "nightly"}},
        {"", "", {"stable", "beta"}},
    };
    for (const auto& r : rows) EXPECT_EQ(offered_channels(r.channel, r.fallback), r.offered) << r.channel;
}

// The first argument is the answer whenever the file's name is absent, empty or not on offer.
// Trimming also covers Unicode spaces such as U+00A0 and U+2003, not just ASCII ones.
TEST(PluginChannels, TheFileIsTrimmedAndMustNameAnOfferedChannel) {
    struct Row {
        std::optional<std::string> canal;
        const char* chosen;
    };
    const Row rows[] = {
        {" beta\r\n", "beta"}, {"\u00a0beta\u2003", "beta"}, {"gamma", "stable"}, {"", "stable"}, {std::nullopt, "stable"},
    };
    for (const auto& r : rows) EXPECT_EQ(choose_channel("stable", "stable", r.canal), r.chosen);
    // The fallback only widens the offer and is not itself chosen: with an empty channel and an
    // unknown name in the file, the result is empty, not "stable".
    EXPECT_EQ(choose_channel("", "stable", std::string("gamma")), "");

    ZavFixture f;
    f.put("canal", "beta\n");
    EXPECT_EQ(current_channel(f.zav->files, f.zav->config), "beta");
    // These bytes are not valid UTF-8; such a file counts as naming no channel instead of raising
    // an error.
    f.put("canal", "\xff\xfe");
    EXPECT_EQ(current_channel(f.zav->files, f.zav->config), "stable");
}

TEST(PluginBucket, KeepsAValidNumberAndReplacesAnythingElse) {
    struct Row {
        const char* text;
        std::optional<std::uint8_t> parsed;
    };
    // A leading plus, leading zeros and surrounding whitespace are accepted. The value must fit in
    // a byte: 255 passes, while 256 is refused instead of wrapping to 0.
    const Row rows[] = {{"+7", 7}, {"07", 7}, {" 42\n", 42}, {"255", 255}, {"256", std::nullopt}, {"-1", std::nullopt},
                        {"4a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}};
    for (const auto& r : rows) EXPECT_EQ(parse_bucket(r.text), r.parsed) << r.text;

    ZavFixture f;
    f.put("palier", "+7");
    EXPECT_EQ(rollout_bucket(f.zav->files).value(), 7);
    EXPECT_EQ(f.get("palier"), "+7");  // kept as it was

    std::uint8_t next = 250;
    // Captures the variable by reference, so assigning it later changes the next draw without
    // installing a new source.
    f.zav->files.random = [&next](std::span<std::uint8_t> out) {
        out[0] = next;
        return Result<>(Unit{});
    };
    // "100" parses as a byte but is still replaced, since a bucket has to stay below 100. The
    // drawn byte is reduced to that range: 250 gives 50, and 50 is written back to the file.
    for (const char* bad : {"100", "-1", "3x", ""}) {
        f.put("palier", bad);
        EXPECT_EQ(rollout_bucket(f.zav->files).value(), 50) << bad;
        EXPECT_EQ(f.get("palier"), "50");
    }
    // With the whole directory gone, drawing a bucket must create it again before the number can
    // be kept.
    std::filesystem::remove_all(f.plugin_dir());
    next = 7;
    EXPECT_EQ(rollout_bucket(f.zav->files).value(), 7);
    EXPECT_EQ(f.get("palier"), "7");
}

TEST(PluginEndpoints, TheFileOverridesOnlyWithANonEmptyListOfStrings) {
    ZavFixture f;
    // Taken before any file exists, as the list that each rejected file must lead back to.
    const auto configured = f.zav->config.endpoints;
    EXPECT_EQ(current_endpoints(f.zav->files, f.zav->config), configured);
    f.put("endpoints.json", R"(["https://a/v1","https://b/v1"] )");
    EXPECT_EQ(current_endpoints(f.zav->files, f.zav->config),
              (std::vector<std::string>{"https://a/v1", "https://b/v1"}));
    // One bad element or any text after the list rejects the whole file: "a" is not kept from
    // either of the middle two. Trailing whitespace, as in the accepted list above, does no harm.
    for (const char* bad : {"[]", R"(["a",1])", R"(["a"] x)", "{}"}) {
        f.put("endpoints.json", bad);
        EXPECT_EQ(current_endpoints(f.zav->files, f.zav->config), configured) << bad;
    }
}

TEST(PluginTokens, TheDeviceTokenIsProtectedPrivateAndTrimmedOnRead) {
    ZavFixture f;
    EXPECT_FALSE(read_unlock_token(f.zav->files));
    ASSERT_TRUE(store_unlock_token(f.zav->files, "device-123"));
    const auto raw = f.get("jeton").value();
    // The stored bytes must not contain the token as plain text; the later read shows that it can
    // still be recovered.
    EXPECT_EQ(raw.find("device-123"), std::string::npos);
    EXPECT_EQ(ZavFixture::mode(f.plugin_dir() / "jeton"), 0600u);
    EXPECT_EQ(ZavFixture::mode(f.plugin_dir()), 0700u);
    EXPECT_EQ(read_unlock_token(f.zav->files), "device-123");

    // Written before protection existed: read as it is.
    f.put("jeton", "  plain-token \n");
    EXPECT_EQ(read_unlock_token(f.zav->files), "plain-token");
    f.put("jeton", " \n");
    EXPECT_FALSE(read_unlock_token(f.zav->files));
    // Storing an empty token succeeds, yet it reads back as no token, just like a file holding
    // only whitespace.
    ASSERT_TRUE(store_unlock_token(f.zav->files, ""));
    EXPECT_FALSE(read_unlock_token(f.zav->files));
}

TEST(PluginTokens, RemoveTokensDeletesBothAndToleratesMissingFiles) {
    ZavFixture f;
    EXPECT_TRUE(remove_tokens(f.zav->files));  // no directory at all
    f.put("jeton", "a");
    f.put("jetons-authentik.json", "b");
    f.put("endpoints.json", "[\"x\"]");
    ASSERT_TRUE(remove_tokens(f.zav->files));
    EXPECT_FALSE(f.get("jeton"));
    EXPECT_FALSE(f.get("jetons-authentik.json"));
    EXPECT_TRUE(f.get("endpoints.json"));

    // "jeton" cannot be removed: the sign-in tokens stay untouched.
    std::filesystem::create_directories(f.plugin_dir() / "jeton" / "inner");
    // A directory that is not empty now sits where the token file belongs, so its removal fails.
    // As "jeton" goes first, the failure ends the work before this second file is reached.
    f.put("jetons-authentik.json", "b");
    auto r = remove_tokens(f.zav->files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PluginError::Kind::LocalState);
    EXPECT_TRUE(f.get("jetons-authentik.json"));
}

// Reads that have a default absorb the failure: the channel falls back and the token is simply
// absent. Removing tokens and drawing a bucket have no such answer, so they pass the error on.
TEST(PluginTokens, AnUnresolvableDirectoryIsAShellError) {
    ZavFixture f;
    f.zav->files.local_data_dir = []() -> Result<std::filesystem::path> { return AppError::message("no HOME"); };
    EXPECT_EQ(current_channel(f.zav->files, f.zav->config), "stable");
    EXPECT_FALSE(read_unlock_token(f.zav->files));
    auto r = remove_tokens(f.zav->files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PluginError::Kind::Shell);
    EXPECT_EQ(rollout_bucket(f.zav->files).error().kind(), PluginError::Kind::Shell);
}

}  // namespace
}  // namespace velta::updates
