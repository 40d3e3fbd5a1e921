// The APT repository set-up: suites, the repository URL, the sources scan
// with the URL as a whole word, the marked source, the set-up script byte
// for byte, and apt_enable through a stand-in pkexec that runs the script
// as root of a user and mount namespace with tmpfs over the source and
// keyring folders, so the real paths are written without touching the
// system.

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "updates/apt_repository.h"
#include "update_fixture.h"

namespace velta::updates {
namespace {

namespace fs = std::filesystem;
using testing::UpdateFixture;

TEST(AptSuites, PublicSuiteOfTheChannel) {
    // Each row is the current channel, the fallback and the suite expected. The current channel
    // wins when it is public ("stable" over "beta"), otherwise the fallback is tried ("nightly"
    // gives way to "stable"). The match is exact: "Stable" is no suite, and with "nightly" behind
    // it there is no answer at all.
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {"beta", "nightly", "beta"},
        {"nightly", "stable", "stable"},
        {"Stable", "nightly", std::nullopt},
        {"stable", "beta", "stable"},
    };
    for (const auto& [current, fallback, expected] : cases)
        EXPECT_EQ(public_suite_for_channel(current, fallback), expected) << current << "/" << fallback;
}

TEST(AptSources, TheRepositoryCountsOnlyAsAWholeWordOfAnUncommentedLine) {
    // The process id keeps test programs running at the same time out of each other's folder, and
    // the removal clears what an earlier run with the same id left.
    const auto dir = fs::temp_directory_path() / ("corvane-apt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sources.list.d");
    const std::string repo = "https://u.example/apt";
    struct Case {
        const char* name;
        std::string sources_list, other_file;
        bool configured;
    };
    const Case cases[] = {
        {"one-line source with a slash", "deb https://u.example/apt/ stable main\n", "", true},
        {"deb822 file of any name", "", "Types: deb\nURIs: https://u.example/apt\nSuites: beta\n", true},
        {"commented after spaces", "   # deb https://u.example/apt stable main\n", "", false},
        {"another repository sharing the prefix", "deb https://u.example/apt-other stable main\n", "", false},
        {"a longer path", "deb https://u.example/apt/extra stable main\n", "", false},
    };
    for (const auto& c : cases) {
        // Both files are rewritten for each case, so no case is answered by the text of the one
        // before.
        test::write_all(dir / "sources.list", c.sources_list);
        test::write_all(dir / "sources.list.d" / "misc.conf", c.other_file);
        EXPECT_EQ(repository_in_apt_sources(dir, repo), c.configured) << c.name;
    }
    // The program's own file counts whatever it holds.
    test::write_all(dir / "sources.list", "");
    // Emptied so that only the program's own file can give the answer below.
    test::write_all(dir / "sources.list.d" / "misc.conf", "");
    // This text holds neither the repository's URL nor the mark: it counts as configured by its
    // name alone, yet the marked source stays absent, which tells a hand-made file from one the
    // set-up script wrote.
    test::write_all(dir / "sources.list.d" / "tarnwick.sources", "# set up by hand\nSuites: beta\n");
    EXPECT_TRUE(repository_in_apt_sources(dir, repo));
    EXPECT_FALSE(read_marked_apt_source(dir));
    // The mark's line ends in a space and a carriage return and the suite in a space. Both must be
    // trimmed for the pair (package, suite) to come out as "corvane" and "beta".
    test::write_all(dir / "sources.list.d" / "tarnwick.sources",
                    "# zav: ajouté par le paquet corvane \r\nTypes: deb\nSuites: beta \n");
    EXPECT_EQ(read_marked_apt_source(dir), std::make_pair(std::string("corvane"), std::string("beta")));
    fs::remove_all(dir);
}

TEST(AptScript, TheSetUpScriptByteForByteAndItsRefusals) {
    // The result is a variant: index 0 holds the script, index 1 the text of a refusal.
    auto script = build_apt_setup_script("corvane", "https://u.example/apt", "stable", "KEY");
    ASSERT_EQ(script.index(), 0u);
    // "KEY" travels as its base64, S0VZ, so binary key bytes cannot break the shell's quoting. The
    // here-document is unquoted on purpose of the format: $MARK and $KEYRING are filled in when
    // the script runs. Each file is written beside its target and then moved over it, so a reader
    // never meets half a file, and the keyring goes in before the source that names it.
    const std::string expected = R"(#!/bin/sh
# Généré par ZAV : ajoute le dépôt APT Tarnwick pour que `apt upgrade` mette
# corvane à jour. Ne modifie jamais une source configurée à la main.
set -e
SOURCES=/etc/apt/sources.list.d/tarnwick.sources
KEYRING=/usr/share/keyrings/tarnwick.gpg
MARK='# zav: ajouté par le paquet corvane'
[ "$1" = configure ] || exit 0
[ -e /etc/apt/sources.list.d/tarnwick.list ] && exit 0
if [ -e "$SOURCES" ]; then
  # Source d'une autre origine (à la main, autre app) : on n'y touche pas.
  head -n 1 "$SOURCES" | grep -qxF "$MARK" || exit 0
fi
install -d -m 0755 /usr/share/keyrings
printf '%s' 'S0VZ' | base64 -d > "$KEYRING.zav"
chmod 0644 "$KEYRING.zav"
mv -f "$KEYRING.zav" "$KEYRING"
cat > "$SOURCES.zav" <<EOF
$MARK
Types: deb
URIs: https://u.example/apt
Suites: stable
Components: main
Signed-By: $KEYRING
EOF
chmod 0644 "$SOURCES.zav"
mv -f "$SOURCES.zav" "$SOURCES"
exit 0
)";
    EXPECT_EQ(std::get<0>(script), expected);
    // One refusal for each argument, in the order package, URL, suite, key. These values end up
    // inside a script run as root, so a blank, a quote or a "$(" is refused instead of escaped.
    // The message does escape the value it quotes: a tab and a newline show as \t and \n, which
    // keeps it on one line.
    const std::tuple<const char*, const char*, const char*, const char*, std::string> refusals[] = {
        {"cor vane", "https://u/apt", "stable", "K", "paquet \"cor vane\""},
        {"corvane", "https://u/apt'$(x)", "stable", "K", "URL du dépôt \"https://u/apt'$(x)\""},
        {"corvane", "https://u/apt", "st\"a\tb\n", "K", "suite \"st\\\"a\\tb\\n\""},
        {"corvane", "https://u/apt", "stable", "", "clé du dépôt vide"},
    };
    for (const auto& [package, url, suite, key, error] : refusals) {
        auto r = build_apt_setup_script(package, url, suite, key);
        ASSERT_EQ(r.index(), 1u) << error;
        EXPECT_EQ(std::get<1>(r), error);
    }
}

struct AptEnableTest : ::testing::Test {
    UpdateFixture f;
    fs::path tools = f.dir.path() / "tools";
    fs::path out = f.dir.path() / "apt";  // what the namespace left: the test's view of /etc/apt
    std::unique_ptr<test::FakeTool> dpkg, pkexec;
    std::string key_bytes;  // the repository's signing key, as binary packets

    void SetUp() override {
        if (!f.tools_ready()) GTEST_SKIP() << "minisign or zstd is not installed";
        const auto& key = test::openpgp_repository_key();
        if (!key) GTEST_SKIP() << "gpg is not installed";
        key_bytes = key->public_key;
        if (!test::have_tool("unshare")) GTEST_SKIP() << "unshare is not installed";
        fs::create_directories(tools);
        fs::create_directories(out / "sources.list.d");
        // Two questions get two answers: "-S path" names corvane as the package that owns the
        // path, anything else prints the version 0.2.3-1. That makes the program look installed
        // from a package, which apt_enable requires.
        dpkg = std::make_unique<test::FakeTool>(
            tools, "dpkg-query", "if [ \"$1\" = -S ]; then echo \"corvane: $2\"; exit 0; fi\necho 0.2.3-1\n");
        f.zav->tools.dpkg_query = dpkg->path();
        // The status is read from this folder and not from the machine's own /etc/apt, so a
        // repository set up on the machine running the tests has no effect.
        f.zav->apt_dir = out;
        const fs::path stdin_file = tools / "pkexec.stdin";
        // Root of a private namespace runs what pkexec was asked to run,
        // with the script it was fed, then hands back what it wrote.
        pkexec = std::make_unique<test::FakeTool>(
            tools, "pkexec",
            "exec unshare -rm sh -c 'mount -t tmpfs t /etc/apt/sources.list.d && mount -t tmpfs t "
            "/usr/share/keyrings && \"$@\" < \"" + stdin_file.string() + "\" && cp -a /etc/apt/sources.list.d/. \"" +
                (out / "sources.list.d").string() + "/\" && cp -a /usr/share/keyrings/. \"" + out.string() +
                "/\"' sh \"$@\"\n");
        f.zav->tools.pkexec = pkexec->path();
        f.server.repository_key(key_bytes);
    }
};

TEST_F(AptEnableTest, WritesTheSourceAndTheVerifiedKeyringWithTheScriptOnStandardInput) {
    // The status before anything is written: the set-up applies and proposes "stable", but no
    // configured suite is known yet.
    auto before = read_apt_status(*f.zav);
    ASSERT_TRUE(before);
    EXPECT_EQ(apt_status_json(before.value()),
              "{\"applicable\":true,\"configured\":false,\"dismissed\":false,\"suite\":\"stable\","
              "\"configuredSuite\":null,\"repository\":\"" + f.server.origin() + "/apt\"}");
    // The returned status reflects the sources after the script ran, hence the configured suite
    // that was null above.
    auto enabled = f.run(apt_enable(*f.zav));
    ASSERT_TRUE(enabled) << enabled.error().text();
    EXPECT_TRUE(enabled.value().configured);
    EXPECT_EQ(enabled.value().configured_suite, "stable");
    ASSERT_EQ(pkexec->calls().size(), 1u);
    // With -s the shell reads the script from its input and "configure" becomes $1. Without that
    // word the script's first test would end it with status 0 and nothing written.
    EXPECT_EQ(pkexec->calls()[0], (std::vector<std::string>{"/bin/sh", "-s", "configure"}));
    auto script = build_apt_setup_script("corvane", f.server.origin() + "/apt", "stable", key_bytes);
    EXPECT_EQ(pkexec->input(), std::get<0>(script));
    EXPECT_EQ(test::read_all(out / "sources.list.d" / "tarnwick.sources"),
              "# zav: ajouté par le paquet corvane\nTypes: deb\nURIs: " + f.server.origin() +
                  "/apt\nSuites: stable\nComponents: main\nSigned-By: /usr/share/keyrings/tarnwick.gpg\n");
    EXPECT_EQ(test::read_all(out / "tarnwick.gpg"), key_bytes);
    EXPECT_EQ(UpdateFixture::mode(out / "tarnwick.gpg"), 0644u);
    EXPECT_FALSE(fs::exists(f.plugin_dir() / "ajout-depot-apt.sh"));
    // Setting up fetches the key and nothing else from the repository.
    const auto asked = f.server.requests_to("/apt/");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/apt/tarnwick.gpg");
}

// APT reads a ".gpg" keyring only as binary packets: an armoured key is
// written dearmoured, and either way the keyring verifies what the key signed.
TEST_F(AptEnableTest, TheKeyringVerifiesTheRepositoryWhetherTheKeyCameArmouredOrNot) {
    if (!test::have_tool("gpgv")) GTEST_SKIP() << "gpgv is not installed";
    const auto& key = *test::openpgp_repository_key();
    // The same key in two forms. Both passes must leave the same binary bytes in the keyring, and
    // gpgv must accept a text signed by that key with it.
    const std::pair<const char*, std::string> served[] = {{"armoured", key.armoured}, {"binary", key.public_key}};
    for (const auto& [form, bytes] : served) {
        f.server.repository_key(bytes);
        fs::remove(tools / "pkexec.stdin");  // root runs this run's script alone
        auto enabled = f.run(apt_enable(*f.zav));
        ASSERT_TRUE(enabled) << form << ": " << enabled.error().text();
        EXPECT_EQ(test::read_all(out / "tarnwick.gpg"), key.public_key) << form;
        EXPECT_TRUE(test::gpgv_verifies(out / "tarnwick.gpg", key.signed_text, key.signature)) << form;
    }
}

TEST_F(AptEnableTest, AnythingButOpenPgpPublicKeysIsRefusedBeforePkexec) {
    const std::string secret = test::openpgp_repository_key()->secret;
    // Armour lines around a body that holds no key are not enough, and neither is a web page
    // served with status 200. A secret key has its own message, as it is OpenPGP data but must not
    // be published in a keyring.
    const std::pair<std::string, std::string> refusals[] = {
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nfake\n-----END PGP PUBLIC KEY BLOCK-----\n",
         "dépôt APT : clé du dépôt : pas une clé publique OpenPGP"},
        {"<html>Not here</html>", "dépôt APT : clé du dépôt : pas une clé publique OpenPGP"},
        {secret, "dépôt APT : clé du dépôt : clé secrète refusée"},
    };
    for (const auto& [body, error] : refusals) {
        f.server.reply("/apt/tarnwick.gpg", test::FakeReply{200, {}, body});
        auto r = f.run(apt_enable(*f.zav));
        ASSERT_FALSE(r) << error;
        EXPECT_EQ(r.error().text(), error);
    }
    f.server.reply("/apt/tarnwick.gpg", test::FakeReply{404, {}, "", {}, "Not Found"});
    EXPECT_EQ(f.run(apt_enable(*f.zav)).error().text(), "dépôt APT : clé du dépôt : HTTP 404");
    // A 204 passes the check on the status, so the refusal comes one step later, from the script
    // builder's check for an empty key.
    f.server.reply("/apt/tarnwick.gpg", test::FakeReply{204, {}, "", {}, "No Content"});
    EXPECT_EQ(f.run(apt_enable(*f.zav)).error().text(), "clé du dépôt vide invalide pour un script shell");
    EXPECT_TRUE(pkexec->calls().empty());

    // The key comes from the update origin over TLS, or plain from this machine only.
    f.zav->config.endpoints = {"http://updates.example.test/v1"};
    // The count is taken before the call and compared after it, which shows that the address was
    // refused without a single request.
    const std::size_t asked = f.server.requests().size();
    EXPECT_EQ(f.run(apt_enable(*f.zav)).error().text(), "adresse d'endpoint invalide http://updates.example.test/v1");
    EXPECT_EQ(f.server.requests().size(), asked);
    EXPECT_TRUE(pkexec->calls().empty());
}

TEST_F(AptEnableTest, PkexecOutcomesAndTheRefusalFile) {
    // 126 and 127 are pkexec's own codes for an authorisation that was dismissed or not obtained.
    // Any other failure, such as 1, is reported with its exit status.
    const std::pair<int, std::string> exits[] = {
        {126, "dépôt APT : autorisation refusée"},
        {127, "dépôt APT : autorisation refusée"},
        {1, "dépôt APT : ajout échoué (exit status: 1)"},
    };
    for (const auto& [code, error] : exits) {
        test::FakeTool failing(tools, "pkexec-" + std::to_string(code), "exit " + std::to_string(code) + "\n");
        f.zav->tools.pkexec = failing.path();
        auto r = f.run(apt_enable(*f.zav));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), error);
    }
    // A path that names no program gives the user the repository's address, to add it by hand.
    f.zav->tools.pkexec = (tools / "no-such-pkexec").string();
    EXPECT_EQ(f.run(apt_enable(*f.zav)).error().text(),
              "dépôt APT : pkexec introuvable : ajouter le dépôt à la main (" + f.server.origin() + "/apt/)");
    // A pkexec that succeeds without writing anything.
    test::FakeTool idle(tools, "pkexec-idle", "exit 0\n");
    // Exit status 0 is not taken as proof: the sources are read again, and here they still lack
    // the repository.
    f.zav->tools.pkexec = idle.path();
    EXPECT_EQ(f.run(apt_enable(*f.zav)).error().text(), "dépôt APT : le dépôt n'apparaît pas dans les sources APT");

    // Dismissing twice must succeed both times, the second with the refusal file already present.
    ASSERT_TRUE(apt_dismiss(*f.zav));
    ASSERT_TRUE(apt_dismiss(*f.zav));
    EXPECT_EQ(f.get("apt-refus"), "");
    EXPECT_TRUE(read_apt_status(*f.zav).value().dismissed);

    // Not a package install: refused before any download.
    ::setenv("APPIMAGE", "", 1);
    const std::size_t asked = f.server.requests().size();
    EXPECT_EQ(f.run(apt_enable(*f.zav)).error().text(), "dépôt APT : application non installée depuis un paquet .deb");
    EXPECT_FALSE(read_apt_status(*f.zav).value().applicable);
    ::unsetenv("APPIMAGE");
    EXPECT_EQ(f.server.requests().size(), asked);
}

}  // namespace
}  // namespace velta::updates
