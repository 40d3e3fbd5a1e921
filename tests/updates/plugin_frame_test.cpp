// The plugin's error texts, its configuration and manifest-extension
// readers, and the status and set_channel commands.

#include <gtest/gtest.h>

#include "updates/config.h"
#include "updates/plugin_error.h"
#include "updates/zav_plugin.h"
#include "zav_fixture.h"

namespace velta::updates {
namespace {

using testing::ZavFixture;

// Compares error texts and parsed JSON with literal values, then runs the status and set_channel
// commands on a fresh fixture. The parsing tests feed text straight to the two readers, first in
// accepted forms and then as tables of refused ones. The command tests set the configuration and
// tool paths on the fixture's zav object before the call, because the answer depends on both. They
// then look at the returned value and at what was left on disk, since a refused or failed change
// must not alter the stored channel.
TEST(PluginErrorTexts, EveryKindShowsItsFrenchText) {
    // The argument goes into the text as it came, neither quoted nor trimmed: an empty endpoint
    // leaves a text ending in a space, and " beta" gives two spaces after canal. For updater,
    // artefact, shell and login the argument is the whole text.
    const std::pair<PluginError, const char*> rows[] = {
        {PluginError::updater("boom"), "boom"},
        {PluginError::artefact("digest"), "digest"},
        {PluginError::shell("no dir"), "no dir"},
        {PluginError::missing_extension("missing field `sha256`"),
         "réponse du serveur sans extension ZAV : missing field `sha256`"},
        {PluginError::invalid_endpoint(""), "adresse d'endpoint invalide "},
        {PluginError::invalid_endpoint("ftp://x"), "adresse d'endpoint invalide ftp://x"},
        {PluginError::no_pending_update(), "aucune mise à jour en attente : appeler check() d'abord"},
        {PluginError::local_state("Permission denied"), "état local : Permission denied"},
        {PluginError::unlock_refused(401), "déverrouillage refusé (HTTP 401)"},
        {PluginError::network("timeout"), "réseau : timeout"},
        {PluginError::login("Authentik a refusé : x"), "Authentik a refusé : x"},
        {PluginError::authentik_not_configured(), "connexion Authentik non configurée (plugins.zav.authentik)"},
        {PluginError::channel_not_offered(" beta"), "canal  beta non proposé par cette application"},
        {PluginError::apt_repository("x"), "dépôt APT : x"},
        {PluginError::script_value("a'b"), "a'b invalide pour un script shell"},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(error.text(), text);
}

TEST(PluginConfig, ReadsTheShippedFormAndRefusesBrokenEntries) {
    auto shipped = read_config(
        R"({"android_update":"flexible","authentik":{"client_id":"abc","issuer":"https://id.example/application/o/zav/"},)"
        R"("channel":"stable","endpoints":["https://up.example/v1"],"project":"corvane","pubkey":"k"})");
    ASSERT_TRUE(shipped.ok()) << shipped.error().text();
    // The JSON key is channel, the field is fallback_channel: a channel chosen later with
    // set_channel takes precedence over it.
    EXPECT_EQ(shipped->fallback_channel, "stable");
    ASSERT_TRUE(shipped->authentik);
    EXPECT_EQ(shipped->authentik->client_id, "abc");
    EXPECT_EQ(shipped->endpoints, std::vector<std::string>{"https://up.example/v1"});

    // An empty endpoints array is accepted, but the key itself must be there, as the fourth
    // refused row shows.
    const std::string base = R"("project":"p","channel":"c","endpoints":[],"pubkey":"k")";
    auto null_authentik = read_config("{" + base + R"(,"authentik":null})");
    ASSERT_TRUE(null_authentik.ok());
    EXPECT_FALSE(null_authentik->authentik);
    EXPECT_TRUE(null_authentik->endpoints.empty());

    // Each row breaks one rule: fallback_channel used as a key, authentik without client_id,
    // project given twice, no endpoints, a number among the endpoints, an array at the top. A
    // reader that kept the last duplicate or skipped the odd element would let a row through.
    const std::string refused[] = {
        "{" + base + R"(,"fallback_channel":null})",
        "{" + base + R"(,"authentik":{"issuer":"https://x"}})",
        R"({"project":"p","channel":"c","endpoints":[],"pubkey":"k","project":"q"})",
        R"({"project":"p","channel":"c","pubkey":"k"})",
        R"({"project":"p","channel":"c","endpoints":["a",1],"pubkey":"k"})",
        "[1]",
    };
    for (const auto& text : refused) EXPECT_FALSE(read_config(text).ok()) << text;
}

TEST(PluginConfig, ReadsTheManifestExtension) {
    const std::string head = R"("schema":"1","mandatory":false,"sha256":"ab")";
    // A null delta reads as absent, just like min_version, which is left out, and the unknown key
    // extra is ignored.
    auto plain = read_extension("{" + head + R"(,"delta":null,"extra":{"x":1}})");
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_FALSE(plain->delta);
    EXPECT_FALSE(plain->min_version);

    auto full = read_extension("{" + head +
                               R"(,"min_version":"0.1.0","full_zst":{"url":"u","size":9},)"
                               R"("delta":{"url":"d","size":3,"base_sha256":"cd","more":true}})");
    ASSERT_TRUE(full.ok()) << full.error().text();
    EXPECT_EQ(full->full_zst->size, 9u);
    EXPECT_EQ(full->delta->base_sha256, "cd");
    EXPECT_EQ(*full->min_version, "0.1.0");

    // The extension may also come as an array read by position: the second element, true, lands in
    // mandatory. Four elements are enough, while the seven in the last refused row are too many.
    auto array_form = read_extension(R"(["1",true,null,"ab"])");
    ASSERT_TRUE(array_form.ok()) << array_form.error().text();
    EXPECT_TRUE(array_form->mandatory);

    const std::string refused[] = {
        "null",
        R"({"schema":"1","mandatory":false})",
        "{" + head + R"(,"full_zst":{"url":"u","size":-1}})",
        "{" + head + R"(,"full_zst":{"url":"u","size":1.5}})",
        R"(["1",true,null,"ab",null,null,"too many"])",
    };
    for (const auto& text : refused) {
        auto r = read_extension(text);
        EXPECT_FALSE(r.ok()) << text;
        if (!r.ok()) {
            EXPECT_FALSE(PluginError::missing_extension(r.error().text()).text().empty());
        }
    }
}

TEST(PluginStatusCommand, ReportsVersionChannelsAndInstallKind) {
    ZavFixture f;
    f.zav->config.channel = "interne";
    f.zav->config.fallback_channel = "interne";
    // With no dpkg-query to run and APPIMAGE cleared, neither install kind can be detected, so the
    // answer is autre even on a machine that has packages.
    f.zav->tools.dpkg_query = "/nonexistent/dpkg-query";
    ::unsetenv("APPIMAGE");
    EXPECT_EQ(plugin_status_json(plugin_status(*f.zav)),
              R"({"version":"0.2.3","channel":"interne","channels":["stable","beta","interne"],"install":"autre"})");
}

TEST(PluginStatusCommand, SetChannelWritesTheExactNameOrRefusesIt) {
    ZavFixture f;
    f.zav->config.fallback_channel = "nightly";
    f.zav->tools.dpkg_query = "/nonexistent/dpkg-query";
    // The directory must not exist yet, or the 0700 check below would say nothing about how
    // set_channel creates it.
    ASSERT_FALSE(std::filesystem::exists(f.plugin_dir()));

    auto beta = set_channel(*f.zav, "beta");
    ASSERT_TRUE(beta) << beta.error().text();
    EXPECT_EQ(beta->channel, "beta");
    EXPECT_EQ(f.get("canal"), "beta");
    EXPECT_EQ(ZavFixture::mode(f.plugin_dir()), 0700u);

    auto nightly = set_channel(*f.zav, "nightly");
    ASSERT_TRUE(nightly);
    // The choice is read back from the file, so the status follows it for as long as the
    // configuration offers that name.
    EXPECT_EQ(plugin_status(*f.zav).channel, "nightly");

    // Names are compared exactly, so the leading space makes this an unknown channel. The refusal
    // comes before the write, and nightly stays in the file.
    auto blank = set_channel(*f.zav, " beta");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "canal  beta non proposé par cette application");
    EXPECT_EQ(f.get("canal"), "nightly");

    // The configuration stops offering it: the configured channel applies, the file stays.
    f.zav->config.fallback_channel = "stable";
    EXPECT_EQ(plugin_status(*f.zav).channel, "stable");
    EXPECT_EQ(f.get("canal"), "nightly");
}

TEST(PluginStatusCommand, AWriteFailureIsALocalStateText) {
    ZavFixture f;
    // A file where the data directory should be.
    std::filesystem::create_directories(f.dir.path() / "local");
    // A regular file in the directory's place makes the write fail for root too, which removing
    // permission bits would not.
    std::ofstream(f.plugin_dir()) << "x";
    auto r = set_channel(*f.zav, "beta");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PluginError::Kind::LocalState);
    EXPECT_TRUE(r.error().text().starts_with("état local : ")) << r.error().text();
}

}  // namespace
}  // namespace velta::updates
