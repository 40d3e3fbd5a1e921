// The install against the fake update server: the fallback chain patch →
// zstd copy → plain artefact with its log lines and "x-zav-repli", digest
// and signature refusals, the kept base, the user install replaced in
// place, and the Debian path through a stand-in pkexec on a private file.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_tools.h"
#include "support/log_capture.h"
#include "support/run_command.h"
#include "updates/update_check.h"
#include "updates/self_updater/architecture.h"
#include "updates/update_install.h"
#include "update_fixture.h"

namespace velta::updates {
namespace {

namespace fs = std::filesystem;
using testing::PublishedForms;
using testing::UpdateFixture;

// The program to replace is a scratch file in the fixture's folder, so an install overwrites that
// file and not the running test binary. The AppImage and Debian fixtures build on this one and
// change what the install finds.
struct InstallTest : ::testing::Test {
    UpdateFixture f;
    fs::path exe;
    void SetUp() override {
        if (!f.tools_ready()) GTEST_SKIP() << "minisign or zstd is not installed";
        // A user install: the running program is a file of the user's own folder.
        fs::create_directories(f.dir.path() / "prefix" / "bin");
        exe = f.dir.path() / "prefix" / "bin" / "corvane";
        test::write_all(exe, "old program");
        f.zav->tools.executable = exe;
    }

    // The install takes the release that the check left in the slot, so the two must run in this
    // order. The expectation is non-fatal because gtest's fatal assertions cannot be used in a
    // function that returns a value; after a failed check the install still runs and its own error
    // comes back.
    PluginResult<std::string> check_then_install() {
        auto checked = f.run(check_for_update(*f.zav));
        EXPECT_TRUE(checked && checked.value()) << (checked ? "no update" : checked.error().text());
        return f.run(install_update_command(*f.zav));
    }
    // The fallback header of each artefact download, in order ("-" for none).
    std::vector<std::string> download_headers() const {
        std::vector<std::string> out;
        for (const auto& r : f.server.requests_to("/files/")) out.push_back(r.header("x-zav-repli").value_or("-"));
        return out;
    }
};

// Each retry tells the server which form has just failed. With both compressed forms broken there
// are three downloads: the patch with no header, the zstd copy with "patch", then the plain
// artefact with "complet_zst". The answer names the form that worked in the end.
TEST_F(InstallTest, TheFallbackChainFromPatchToZstdToPlain) {
    const std::string base(40000, 'b');
    const std::string next = base + "and the new part";
    struct Case {
        const char* name;
        PublishedForms forms;
        std::string answer;
        std::vector<std::string> headers;
        std::vector<std::string> warnings;
    };
    PublishedForms all;
    all.delta = all.full_zst = true;
    // Each set of forms starts as a copy of the one before it, so both_broken keeps the corrupt
    // patch and adds the corrupt copy. The fixture flips bits in the middle byte of the patch and
    // cuts the zstd copy in half.
    PublishedForms broken_patch = all;
    broken_patch.corrupt_patch = true;
    PublishedForms both_broken = broken_patch;
    both_broken.corrupt_zst = true;
    PublishedForms plain_only;
    const Case cases[] = {
        {"patch", all, "patch", {"-"}, {}},
        {"broken patch", broken_patch, "complet_zst", {"-", "patch"}, {"patch inutilisable, repli sur le complet"}},
        {"both broken", both_broken, "complet", {"-", "patch", "complet_zst"},
         {"patch inutilisable, repli sur le complet", "copie zstd inutilisable, repli sur l'artefact brut"}},
        {"plain only", plain_only, "complet", {"-"}, {}},
    };
    auto& log = test::LogCapture::get();
    int n = 0;
    for (const auto& c : cases) {
        UpdateFixture& fx = f;
        // The previous case left the new artefact both as the kept base and as the program.
        // Without this reset the base would no longer match the digest the patch asks for, and the
        // patch would not be tried.
        fx.keep_base(base);
        test::write_all(exe, "old program");
        // The versions run from 0.3.0 to 0.3.3. All are newer than the running 0.2.3, and each
        // gives its files a path of their own on the server.
        const std::string version = "0.3." + std::to_string(n++);
        fx.publish("stable", version, next, c.forms, base);
        // The server's request list grows over the whole loop, so the count taken here is where
        // this case's downloads begin.
        const std::size_t before = fx.server.requests_to("/files/").size();
        const auto mark = log.mark();
        auto answer = check_then_install();
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
        EXPECT_EQ(answer.value(), c.answer) << c.name;
        auto headers = download_headers();
        EXPECT_EQ(std::vector<std::string>(headers.begin() + static_cast<long>(before), headers.end()), c.headers) << c.name;
        const std::string logged = log.since(mark);
        for (const auto& w : c.warnings) EXPECT_NE(logged.find(w), std::string::npos) << c.name << ": " << w;
        if (c.warnings.empty()) {
            // Both fallback warnings contain this word, so its absence shows that neither was
            // logged.
            EXPECT_EQ(logged.find("inutilisable"), std::string::npos) << c.name;
        }
        // Installed in place and kept as the next base.
        EXPECT_EQ(test::read_all(exe), next) << c.name;
        EXPECT_EQ(test::read_all(f.plugin_dir() / "base" / "artefact-installe"), next) << c.name;
        // The mask drops the file type bits. The replaced program must stay executable, or the
        // restart could not start it.
        EXPECT_EQ(UpdateFixture::mode(exe) & 0777, 0755u) << c.name;
    }
    // No download lingers: the work folders are gone.
    for (const auto& entry : fs::directory_iterator(f.plugin_dir()))
        EXPECT_EQ(entry.path().filename().string().rfind("telechargement", 0), std::string::npos) << entry.path();
    // Every run emitted the install stage directly, after a verification.
    const auto installs = std::count_if(f.events.begin(), f.events.end(), [](const std::string& e) {
        return e == "zav://progression {\"etape\":\"installation\",\"recu\":0}";
    });
    // The events are not cleared between cases. Four installs give four such events, so the case
    // with three downloads still reports the stage once.
    EXPECT_EQ(installs, 4);
}

TEST_F(InstallTest, AWrongDigestOrSignatureOrStatusFailsAndInstallsNothing) {
    struct Case {
        const char* name;
        PublishedForms forms;
        std::optional<test::FakeReply> plain_reply;
        std::string error;
    };
    // Every case here publishes the plain form alone, so no other form is left to fall back on and
    // the error reaches the caller. This release carries a good signature, which leaves the digest
    // as the sole reason to refuse it.
    PublishedForms wrong_digest;
    wrong_digest.sha256 = std::string(64, '0');
    PublishedForms wrong_signature;
    // The text is valid base64 but what it holds is no minisign signature, so the refusal comes
    // from decoding it.
    wrong_signature.signature = test::base64_of("untrusted comment: x\nnot a signature\n");
    const Case cases[] = {
        {"digest", wrong_digest, std::nullopt, "empreinte de l'artefact reconstruit différente de celle annoncée"},
        {"signature", wrong_signature, std::nullopt, "signature invalide : Invalid encoding in minisign data"},
        {"missing", {}, test::FakeReply{404, {}, "gone", {}, "Not Found"}, "statut HTTP 404"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string version = "0.4." + std::to_string(n++);
        f.publish("stable", version, "tampered program", c.forms);
        // This must follow publish, which has just served the artefact at the same path; the 404
        // takes its place.
        if (c.plain_reply) f.server.reply("/files/" + version + ".bin", *c.plain_reply);
        auto answer = check_then_install();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().text(), c.error) << c.name;
        EXPECT_EQ(test::read_all(exe), "old program") << c.name;
        EXPECT_FALSE(fs::exists(f.plugin_dir() / "base" / "artefact-installe")) << c.name;
        // The slot was emptied by the attempt.
        EXPECT_EQ(f.run(install_update_command(*f.zav)).error().kind(), PluginError::Kind::NoPendingUpdate);
    }
}

TEST_F(InstallTest, RestartEmitsItsStageThenHandsOverToTheProgramEvenWithNothingInstalled) {
    std::vector<fs::path> started;
    // The hook records the path instead of starting a program, so the test process carries on.
    f.zav->restart = [&](const fs::path& program) { started.push_back(program); };
    restart_app(*f.zav);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0], "zav://progression {\"etape\":\"redemarrage\",\"recu\":0}");
    EXPECT_EQ(started, std::vector<fs::path>{exe});
}

// This test binary's own ELF header, and the same with another machine.
std::string own_elf_header() {
    // A 64-bit ELF header is 64 bytes long, and /proc/self/exe is the binary now running, so this
    // header names the build's own machine.
    std::string header(64, '\0');
    std::ifstream("/proc/self/exe", std::ios::binary).read(header.data(), 64);
    return header;
}
std::string foreign_elf_header() {
    std::string header = own_elf_header();
    // The machine field is the two bytes at offset 18, written here low byte first. For 183 they
    // are 0xb7 and 0, for 62 they are 0x3e and 0.
    const std::uint16_t machine = build_architecture() == "x86_64" ? 183 : 62;  // aarch64 or x86_64
    header[18] = static_cast<char>(machine & 0xff);
    header[19] = static_cast<char>(machine >> 8);
    return header;
}
std::string other_architecture() { return build_architecture() == "x86_64" ? "aarch64" : "x86_64"; }
// The artefact's architecture comes first in the message and the build's own second.
std::string refused_for(const std::string& other) {
    return "artefact pour " + other + " refusé : ce programme est pour " + std::string(build_architecture());
}

TEST_F(InstallTest, AnArtefactForAnotherArchitectureIsRefusedAndNotKept) {
    const std::string ours(build_architecture());
    const std::string other = other_architecture();
    struct Case {
        const char* name;
        std::string file_name;
        std::string artefact;
    };
    // The first two cases carry the build's own header, so the file name alone gives them away.
    // The third has a neutral name and is caught by its header. Debian's spelling, arm64 or amd64,
    // is reported under the same name as the others, aarch64 or x86_64.
    const Case cases[] = {
        {"named for another", "Corvane-0.5.0-" + other + ".AppImage", own_elf_header() + "new program"},
        {"Debian's name of another", std::string("corvane_0.5.0_") + (ours == "x86_64" ? "arm64" : "amd64") + ".bin",
         own_elf_header() + "new program"},
        {"built for another", "Corvane-0.5.0.AppImage", foreign_elf_header() + "new program"},
    };
    for (const auto& c : cases) {
        // The digest and the signature match the published bytes, so the architecture is the one
        // thing left to refuse.
        f.publish("stable", "0.5.0", c.artefact, {.file_name = c.file_name});
        auto answer = check_then_install();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().text(), refused_for(other)) << c.name;
        EXPECT_EQ(test::read_all(exe), "old program") << c.name;
        EXPECT_FALSE(fs::exists(f.plugin_dir() / "base" / "artefact-installe")) << c.name;
    }

    // The build's own architecture, by name and header, installs.
    f.publish("stable", "0.5.0", own_elf_header() + "new program", {.file_name = "Corvane-0.5.0-" + ours + ".AppImage"});
    auto answer = check_then_install();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(test::read_all(exe), own_elf_header() + "new program");
}

// The running program here is a path inside the image's mount, while the file to replace is the
// image that APPIMAGE names. The install and the restart have to work on the image, not on the
// mounted program.
struct AppImageInstallTest : InstallTest {
    fs::path image = f.dir.path() / "Corvane.AppImage";
    fs::path mounts = f.dir.path() / "mounts";

    // What the image's program prints when started the way the restart starts `program`.
    std::string run_program(const fs::path& program, const std::string& arg = {}) {
        // TMPDIR moves the image's mount under the test's own folder, where SetUp can recognise it
        // by its prefix.
        std::vector<std::string> argv{"/usr/bin/env", "TMPDIR=" + mounts.string(), program.string()};
        if (!arg.empty()) argv.push_back(arg);
        auto r = test::run_command(argv);
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        return r.out;
    }

    void SetUp() override {
        InstallTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this line the rest
        // of the setup would still run.
        if (IsSkipped()) return;
        fs::create_directories(mounts);
        test::write_all(image, test::fake_appimage("0.2.3"));
        fs::permissions(image, fs::perms(0755));
        // Inside a running image the kernel names the program in its mount.
        std::string mounted = run_program(image, "--where");
        while (!mounted.empty() && mounted.back() == '\n') mounted.pop_back();
        // The newline printed after the path is removed first, because the text becomes the
        // executable path below.
        ASSERT_TRUE(mounted.starts_with((mounts / ".mount_corvane").string())) << mounted;
        f.zav->tools.executable = mounted;
        ::setenv("APPIMAGE", image.c_str(), 1);
    }
    // The environment belongs to the whole process, and a leftover value would lead later tests to
    // this image. TearDown also runs after a skipped SetUp, where unsetting a missing variable
    // does nothing.
    void TearDown() override { ::unsetenv("APPIMAGE"); }
};

TEST_F(AppImageInstallTest, TheRestartStartsTheNewImageNotTheOldMountsProgram) {
    f.publish("stable", "0.5.0", test::fake_appimage("0.5.0"));
    auto answer = check_then_install();
    ASSERT_TRUE(answer) << answer.error().text();
    // Running the image shows that it was replaced with the new content and can still be executed.
    EXPECT_EQ(run_program(image), "corvane 0.5.0\n");

    std::vector<fs::path> started;
    f.zav->restart = [&](const fs::path& program) { started.push_back(program); };
    restart_app(*f.zav);
    ASSERT_EQ(started.size(), 1u);
    // The path handed over is judged by what it prints, so a restart into the old mount would show
    // up as 0.2.3.
    EXPECT_EQ(run_program(started[0]), "corvane 0.5.0\n") << started[0];

    // A file put at that path after the install is not what was written:
    // the restart keeps to the running program rather than start it.
    const fs::path other = f.dir.path() / "other.AppImage";
    test::write_all(other, test::fake_appimage("6.6.6"));
    fs::permissions(other, fs::perms(0755));
    // The rename puts a different file under the same path. The path alone would therefore still
    // look right, and the restart has to tell the files apart by something else.
    fs::rename(other, image);
    started.clear();
    restart_app(*f.zav);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], *f.zav->tools.executable);
}

TEST_F(AppImageInstallTest, WithNothingInstalledTheRestartStartsTheImageItself) {
    std::vector<fs::path> started;
    f.zav->restart = [&](const fs::path& program) { started.push_back(program); };
    restart_app(*f.zav);
    ASSERT_EQ(started.size(), 1u);
    // With nothing written by an install, the restart goes to the image and not to the mounted
    // program that tools.executable names.
    EXPECT_EQ(started[0], image);
    EXPECT_EQ(run_program(started[0]), "corvane 0.2.3\n");
}

TEST_F(InstallTest, AUserInstallOutsideTheUsersOwnFolderIsRefused) {
    // A folder of another user (root can write anywhere, so ownership decides).
    const fs::path system_dir = f.dir.path() / "system-bin";
    fs::create_directories(system_dir);
    // Giving a folder to another user takes root, so without that right the test ends at this
    // assertion.
    ASSERT_EQ(::chown(system_dir.c_str(), 65534, 65534), 0);
    const fs::path system_exe = system_dir / "corvane";
    test::write_all(system_exe, "old program");
    f.zav->tools.executable = system_exe;
    f.publish("stable", "0.5.0", "new program");
    auto answer = check_then_install();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text().starts_with("installation système")) << answer.error().text();
    EXPECT_EQ(test::read_all(system_exe), "old program");
}

// Two shell scripts stand in for dpkg-query and pkexec. The first makes the program look like part
// of an installed package, which sends the install to apt-get; the second records what it was
// asked to run and changes nothing on the system.
struct DebianInstallTest : InstallTest {
    std::unique_ptr<test::FakeTool> dpkg, pkexec;
    fs::path tools = f.dir.path() / "tools";

    void use_tools(int pkexec_code, const std::string& package = "corvane") {
        // Emptying the folder removes the "seen" and "dir-mode" files of an earlier setup, which
        // could otherwise pass for this one's.
        fs::remove_all(tools);
        fs::create_directories(tools);
        dpkg = std::make_unique<test::FakeTool>(
            tools, "dpkg-query",
            "if [ \"$1\" = -S ]; then echo \"" + package + ": $2\"; exit 0; fi\necho 0.2.3-1\n");
        // Records the folder's mode and the package while it exists.
        pkexec = std::make_unique<test::FakeTool>(
            tools, "pkexec",
            "stat -c %a \"$(dirname \"$6\")\" > '" + (tools / "dir-mode").string() + "'\ncat \"$6\" > '" +
                (tools / "seen").string() + "'\nexit " + std::to_string(pkexec_code) + "\n");
        f.zav->tools.dpkg_query = dpkg->path();
        f.zav->tools.pkexec = pkexec->path();
        // Another installed system: nothing kept from the last one's package probe.
        f.zav->tools.memo = std::make_shared<PackageProbeMemo>();
    }
};

TEST_F(DebianInstallTest, APackageGoesToAptGetThroughPkexecFromAPrivateFolder) {
    use_tools(0);
    f.publish("stable", "0.6.0", "debian package bytes");
    auto answer = check_then_install();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer.value(), "complet");
    ASSERT_EQ(pkexec->calls().size(), 1u);
    const auto args = pkexec->calls()[0];
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (std::vector<std::string>{"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y"}));
    EXPECT_TRUE(args[5].ends_with("/corvane_0.6.0.deb")) << args[5];
    // pkexec changes the working directory before it runs the command, so a relative path would
    // not lead to the package.
    EXPECT_TRUE(fs::path(args[5]).is_absolute());
    EXPECT_EQ(test::read_all(tools / "seen"), "debian package bytes");
    EXPECT_EQ(test::read_all(tools / "dir-mode"), "700\n");
    EXPECT_FALSE(fs::exists(args[5]));
    EXPECT_EQ(test::read_all(exe), "old program");
}

TEST_F(DebianInstallTest, ARefusedAuthorisationAndAnUnsafeVersion) {
    // pkexec exits with 126 when the user dismisses the authorisation dialog.
    use_tools(126);
    f.publish("stable", "0.7.0", "package");
    auto refused = check_then_install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "dépôt APT : autorisation refusée");
    ASSERT_EQ(pkexec->calls().size(), 1u);
    const auto first = pkexec->calls()[0];
    // The downloaded package is removed after a refusal as well as after a success.
    EXPECT_FALSE(fs::exists(first.back()));

    // A package name that would leave the folder never reaches root.
    use_tools(0, "../../evil");
    f.publish("stable", "0.8.0", "package");
    auto unsafe = check_then_install();
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().text(), "dépôt APT : nom ou version de paquet invalide");
    EXPECT_TRUE(pkexec->calls().empty());
}

TEST_F(DebianInstallTest, APackageForAnotherArchitectureNeverReachesPkexec) {
    if (!test::have_tool("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    use_tools(0);
    // A real package whose control file names `arch`.
    auto package = [&](const std::string& arch) {
        const fs::path root = f.work / ("pkg-" + arch);
        fs::create_directories(root / "DEBIAN");
        test::write_all(root / "DEBIAN" / "control", "Package: corvane\nVersion: 0.6.0\nArchitecture: " + arch +
                                                        "\nMaintainer: Test <test@example.test>\nDescription: test\n");
        const fs::path deb = f.work / ("corvane-" + arch + ".deb");
        // The option records root as owner of the packaged files, so the package can be built
        // without being root.
        auto built = test::run_command({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", root.string(), deb.string()});
        EXPECT_EQ(built.status, 0) << built.err;
        return test::read_all(deb);
    };
    const std::string other_deb = build_architecture() == "x86_64" ? "arm64" : "amd64";
    f.publish("stable", "0.6.0", package(other_deb));
    auto refused = check_then_install();
    ASSERT_FALSE(refused);
    // The control file says arm64 or amd64, but the message uses the names aarch64 and x86_64.
    EXPECT_EQ(refused.error().text(), refused_for(other_architecture()));
    EXPECT_TRUE(pkexec->calls().empty());

    // "all" and the build's own go through.
    for (const std::string& arch : {std::string("all"), std::string(debian_architecture(build_architecture()))}) {
        f.publish("stable", "0.6.0", package(arch));
        auto answer = check_then_install();
        ASSERT_TRUE(answer) << arch << ": " << answer.error().text();
    }
    // One call for each accepted package; the refused one added none.
    EXPECT_EQ(pkexec->calls().size(), 2u);
}

TEST_F(DebianInstallTest, AReleaseTheSystemAlreadyInstalledAnswersAptAndDownloadsNothing) {
    use_tools(0);
    // The window still runs 0.2.2; dpkg already holds 0.2.3-1.
    f.zav->version = "0.2.2";
    f.publish("stable", "0.2.3", "package");
    auto checked = f.run(check_for_update(*f.zav));
    ASSERT_TRUE(checked && checked.value());
    EXPECT_TRUE(checked.value()->already_installed);
    // The size is zero and not null: it is known that nothing has to be fetched.
    EXPECT_EQ(checked.value()->download_size, 0u);
    // Counted after the check, so the comparison at the end shows that the install itself emitted
    // no stage.
    const std::size_t events = f.events.size();
    auto answer = f.run(install_update_command(*f.zav));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), "apt");
    EXPECT_TRUE(f.server.requests_to("/files/").empty());
    EXPECT_EQ(f.events.size(), events);
}

}  // namespace
}  // namespace velta::updates
