// The update check against the fake update server: the URL list per
// channel and endpoint, the bucket and authorisation headers, the
// self-updater's placeholders, the pending release, the missing extension,
// and the endpoint-list refresh with its acceptance rules.

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "support/log_capture.h"
#include "updates/self_updater/self_updater.h"
#include "updates/update_check.h"
#include "updates/update_install.h"
#include "update_fixture.h"

namespace velta::updates {
namespace {

using testing::UpdateFixture;

// The braces stay unfilled in the list that build_update_urls returns, and fill_placeholders
// replaces them afterwards, so each expected URL below ends in this same text.
constexpr const char* kPlaceholders = "/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}";

// Channels form the outer loop and endpoints the inner one: both hosts appear under beta before
// either appears under stable. One endpoint here ends in a slash and the other does not, and both
// must give a single slash before the program name.
TEST(UpdateUrls, EveryEndpointOfTheChannelInUseThenOfTheFallback) {
    auto urls = build_update_urls("corvane", {"beta", "stable"}, {"https://a.example/v1/", "https://b.example/v1"});
    ASSERT_TRUE(urls);
    const std::vector<std::string> expected = {
        std::string("https://a.example/v1/corvane/beta") + kPlaceholders,
        std::string("https://b.example/v1/corvane/beta") + kPlaceholders,
        std::string("https://a.example/v1/corvane/stable") + kPlaceholders,
        std::string("https://b.example/v1/corvane/stable") + kPlaceholders,
    };
    EXPECT_EQ(urls.value(), expected);
    // One endpoint that is no URL fails the whole list instead of being dropped from it. The error
    // quotes the joined address, placeholders included.
    auto bad = build_update_urls("corvane", {"stable"}, {"pas une url"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), std::string("adresse d'endpoint invalide pas une url/corvane/stable") + kPlaceholders);

    UpdaterEnv env;
    env.current_version = "0.2.3";
    env.bundle_type = "deb";
    // The architecture is the build's own, whatever machine runs it.
    const std::string arch(build_architecture());
    EXPECT_EQ(fill_placeholders(urls.value()[0], env), "https://a.example/v1/corvane/beta/update/linux/" + arch + "/deb/0.2.3");
    // Braces may arrive percent-encoded once a URL has been through a parser. The first
    // placeholder is encoded in upper-case hex and the second in lower case, and both must still
    // be recognised.
    EXPECT_EQ(fill_placeholders("https://a/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d", env), "https://a/linux/" + arch);
}

TEST(UpdateEndpoints, OnlyTlsOrLoopbackWithoutQueryOrUserAreAccepted) {
    // A nullopt marks a refusal. Accepted text comes back in one form: the first case loses its
    // outer spaces, its capitals in the host and its final slash. Without that, two spellings of
    // one endpoint would compare as different.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  https://Updates.Example/v1/ ", "https://updates.example/v1"},
        {"http://localhost:8080/", "http://localhost:8080"},
        {"http://127.0.0.1/v1", "http://127.0.0.1/v1"},
        {"http://[::1]:9/v1", "http://[::1]:9/v1"},
        {"http://updates.example/v1", std::nullopt},
        {"https://updates.example/v1?x=1", std::nullopt},
        {"https://updates.example/v1#top", std::nullopt},
        {"https://user@updates.example/v1", std::nullopt},
        {"ftp://updates.example/v1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalise_endpoint(text), expected) << text;
    // Zero and nine entries are refused while eight pass, and a single bad entry refuses the good
    // one beside it. Repeated entries are not merged: eight equal ones come back as eight, each
    // without its slash.
    EXPECT_FALSE(accept_endpoint_list({}));
    EXPECT_FALSE(accept_endpoint_list(std::vector<std::string>(9, "https://u.example")));
    EXPECT_FALSE(accept_endpoint_list({"https://u.example", "http://evil.example"}));
    EXPECT_EQ(accept_endpoint_list(std::vector<std::string>(8, "https://u.example/")),
              std::vector<std::string>(8, "https://u.example"));
}

// The skip in SetUp also keeps the test bodies from running without a key, which publish
// dereferences with no check of its own.
struct CheckTest : ::testing::Test {
    UpdateFixture f;
    void SetUp() override {
        if (!f.tools_ready()) GTEST_SKIP() << "minisign or zstd is not installed";
    }
};

TEST_F(CheckTest, FindsTheReleaseOfTheChannelWithBucketAndTokenAndKeepsItForInstall) {
    f.zav->config.fallback_channel = "stable";
    f.put("canal", "beta");
    f.put("palier", "7");
    ASSERT_TRUE(store_unlock_token(f.zav->files, "device-token"));
    // Beta answers first; stable would offer something else.
    f.publish("beta", "0.3.0-beta.1", "beta artefact");
    f.publish("stable", "0.2.9", "stable artefact");
    auto info = f.run(check_for_update(*f.zav));
    // The result has two layers. The first assertion says the check itself succeeded, the second
    // that it found an update; an empty value inside a success means there is none.
    ASSERT_TRUE(info) << info.error().text();
    ASSERT_TRUE(info.value());
    // This release is published without a patch or a zstd copy, the two forms whose size the
    // manifest announces, so downloadSize is null and delta is false.
    EXPECT_EQ(update_info_json(info.value()),
              "{\"version\":\"0.3.0-beta.1\",\"currentVersion\":\"0.2.3\",\"notes\":\"Notes 0.3.0-beta.1\","
              "\"mandatory\":false,\"minVersion\":null,\"downloadSize\":null,\"delta\":false,\"alreadyInstalled\":false}");
    auto asked = f.server.requests_to("/v1/corvane/beta/update/");
    ASSERT_EQ(asked.size(), 1u);
    // The fixture names a dpkg-query that does not exist, and the bundle type asked for is then
    // "autre".
    EXPECT_EQ(asked[0].target, "/v1/corvane/beta/update/linux/" + std::string(build_architecture()) + "/autre/0.2.3");
    EXPECT_EQ(asked[0].header("x-zav-bucket"), "7");
    EXPECT_EQ(asked[0].header("authorization"), "Bearer device-token");
    // The refresh carries none of the plugin's headers.
    auto refresh = f.server.requests_to("/v1/corvane/endpoints");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_FALSE(refresh[0].header("x-zav-bucket"));
    EXPECT_FALSE(refresh[0].header("authorization"));
    EXPECT_TRUE(f.zav->pending->value.has_value());
}

TEST_F(CheckTest, NoUpdateEmptiesTheSlotAndABadManifestLeavesItAlone) {
    f.publish("stable", "0.3.0", "artefact");
    ASSERT_TRUE(f.run(check_for_update(*f.zav)));
    ASSERT_TRUE(f.zav->pending->value);

    // A manifest without "zav": the earlier release stays installable.
    f.server.manifest("stable", "{\"version\":\"0.3.1\",\"url\":\"u\",\"signature\":\"s\"}");
    auto missing = f.run(check_for_update(*f.zav));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("réponse du serveur sans extension ZAV : ")) << missing.error().text();
    // A failed check must leave the slot as it was: it still holds 0.3.0, not the 0.3.1 of the
    // manifest that was refused.
    ASSERT_TRUE(f.zav->pending->value);
    EXPECT_EQ(f.zav->pending->value->update.version, "0.3.0");

    // The same version as the running one is no update.
    f.publish("stable", "0.2.3", "same");
    auto none = f.run(check_for_update(*f.zav));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
    EXPECT_EQ(update_info_json(none.value()), "null");
    // The empty answer also cleared the 0.3.0 release found earlier, so the install has nothing to
    // take and asks for a check first.
    auto install = f.run(install_update_command(*f.zav));
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().text(), "aucune mise à jour en attente : appeler check() d'abord");
}

// The same manifest offers a patch and a zstd copy in both checks. What changes is the base on
// disk: without it the reported size is that of the zstd copy, with it that of the patch.
TEST_F(CheckTest, TheDeltaAndItsSizeNeedTheKeptBase) {
    const std::string old_artefact(20000, 'o');
    const std::string new_artefact = old_artefact + "new part";
    testing::PublishedForms forms;
    forms.delta = true;
    forms.full_zst = true;
    f.publish("stable", "0.3.0", new_artefact, forms, old_artefact);
    auto without_base = f.run(check_for_update(*f.zav));
    ASSERT_TRUE(without_base && without_base.value());
    EXPECT_FALSE(without_base.value()->delta);
    EXPECT_EQ(without_base.value()->download_size, test::read_all(f.work / "0.3.0.zst").size());

    // These are the bytes that publish hashed into base_sha256, so the kept file matches the base
    // the patch was made against.
    f.keep_base(old_artefact);
    auto with_base = f.run(check_for_update(*f.zav));
    ASSERT_TRUE(with_base && with_base.value());
    EXPECT_TRUE(with_base.value()->delta);
    EXPECT_EQ(with_base.value()->download_size, test::read_all(f.work / "0.3.0.patch").size());
}

TEST_F(CheckTest, APlainHttpEndpointIsRefusedBeforeAnyRequest) {
    f.zav->config.endpoints = {"http://updates.example/v1"};
    auto r = f.run(check_for_update(*f.zav));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PluginError::Kind::Updater);
    // The empty list covers the endpoint refresh too, which a normal check also sends to this
    // server.
    EXPECT_TRUE(f.server.requests().empty());
}

TEST_F(CheckTest, AnUnreachableEndpointIsNamedInTheUiLanguage) {
    // Nothing listens on port 1 of loopback.
    f.zav->config.endpoints = {"https://127.0.0.1:1/v1"};
    const struct {
        UiLanguage lang;
        const char* text;
    } cases[] = {
        {UiLanguage::English, "network: connection refused"},
        {UiLanguage::French, "réseau : connexion refusée"},
        {UiLanguage::German, "Netzwerk: Verbindung abgelehnt"},
    };
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        auto r = f.run(check_for_update(*f.zav));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
    }
    // The language is process-wide and outlasts this test, while other tests here compare French
    // messages.
    set_ui_language(UiLanguage::French);
}

TEST_F(CheckTest, TheRefreshStoresANewAcceptedListOnly) {
    auto& log = test::LogCapture::get();
    const std::string endpoints_path = "/v1/corvane/endpoints";
    auto json_reply = [](std::string body) {
        return test::FakeReply{200, {{"Content-Type", "application/json"}}, std::move(body)};
    };
    struct Case {
        const char* name;
        std::string body;
        bool stored;
    };
    const std::string self = f.server.endpoint();
    std::string nine = "{\"endpoints\":[";
    for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + "\"https://m" + std::to_string(i) + ".example\"";
    nine += "]}";
    // The accepted list has to come last. Once endpoints.json is written it stays, and a refused
    // case after it would find the file and look as if it had been stored.
    const Case cases[] = {
        {"a plain-http host", "{\"endpoints\":[\"http://updates.example/v1\"]}", false},
        {"nine entries", nine, false},
        {"empty", "{\"endpoints\":[]}", false},
        {"not JSON", "<html>", false},
        {"the current list", "{\"endpoints\":[\"" + self + "\"]}", false},
        {"a new loopback list with a final slash", "{\"endpoints\":[\"" + self + "/\",\"https://Mirror.Example/v1/\"]}", true},
    };
    for (const auto& c : cases) {
        f.server.reply(endpoints_path, json_reply(c.body));
        // The mark limits the search to lines logged by this case.
        const auto mark = log.mark();
        f.run(refresh_endpoints(*f.zav));
        EXPECT_EQ(f.get("endpoints.json").has_value(), c.stored) << c.name;
        EXPECT_EQ(log.since(mark).find("nouveaux endpoints de mise à jour (D7)") != std::string::npos, c.stored) << c.name;
    }
    // The list is stored in its normalised form, without the final slashes and with the mirror's
    // host in lower case.
    EXPECT_EQ(f.get("endpoints.json"), "[\"" + self + "\",\"https://mirror.example/v1\"]");
}

}  // namespace
}  // namespace velta::updates
