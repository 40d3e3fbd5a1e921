// Version-1 packages through real gpg: a ZIP made by Python's zipfile
// (manifest.json and the payload), signed and encrypted to the recipient's
// key in a throwaway home, prefixed and masked as the legacy writers did.
// The automatic inspection never starts gpg; the explicit one does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/gpg_homes.h"
#include "support/legacy_transfer_package.h"
#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_fixture.h"
#include "veltatransfer/package/package_open.h"

namespace velta::transfer {
namespace {

using namespace package_test;
using corvane_test::GpgHomes;
using corvane_test::NoGpgOnPath;
using corvane_test::legacy_transfer_package;
using corvane_test::legacy_transfer_sums;
using corvane_test::legacy_transfer_zip;
using corvane_test::legacy_transfer_zip_of;

// Points gpg at another home for as long as the object lives. The variable belongs to the whole
// process and is inherited by each program started meanwhile, so the object has to exist before
// the first gpg run and outlive the last.
class HomeEnv {
public:
    explicit HomeEnv(const std::string& home) {
        // The value is copied before setenv runs, since the pointer from getenv may no longer be
        // valid after the variable changes.
        if (const char* v = std::getenv("GNUPGHOME")) old_ = v;
        ::setenv("GNUPGHOME", home.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than set to an empty string,
    // which would not be the same state.
    ~HomeEnv() {
        if (old_) ::setenv("GNUPGHOME", old_->c_str(), 1);
        else ::unsetenv("GNUPGHOME");
    }

private:
    // Empty means that the variable was not set at all.
    std::optional<std::string> old_;
};

// Member initialisers run before the constructor body, so `saved` holds the language from before
// the switch to English.
struct LegacyPackages : ::testing::Test {
    UiLanguage saved = ui_language();
    LegacyPackages() { set_ui_language(UiLanguage::English); }
    ~LegacyPackages() override { set_ui_language(saved); }
};

TEST_F(LegacyPackages, GpgOpensThemOnlyWhenAsked) {
    auto& h = GpgHomes::get();
    HomeEnv home(h.main);
    const Bytes pkg = legacy_transfer_package(legacy_transfer_zip("plan.txt", "the plan", legacy_transfer_sums("the plan")));
    {
        // No gpg at all: the automatic inspection still answers, with its code.
        NoGpgOnPath none;
        EXPECT_EQ(transfer_preview_legacy(pkg, {}).error().text(),
                  "needs_gnupg: legacy GnuPG package, verified only when you ask");
        // With the same bytes and still no gpg, the explicit inspection fails, which shows that it
        // really depends on the program. The guard ends with this block, so the calls below find
        // gpg again.
        EXPECT_FALSE(transfer_package_inspect(pkg, {}).ok());
    }
    auto info = transfer_package_inspect(pkg, {});
    ASSERT_TRUE(info.ok()) << info.error().text();
    EXPECT_EQ(info->format_version, 1u);
    EXPECT_EQ(info->algorithm, "gpg (legacy)");
    // The count stays 0 for this format although the package is encrypted to a key.
    EXPECT_EQ(info->recipient_count, 0u);
    EXPECT_EQ(info->filename, "plan.txt");
    EXPECT_TRUE(info->verified);
    ASSERT_TRUE(info->signature);
    EXPECT_TRUE(info->signature->valid);
    // The trust word comes from the gpg key here, unlike the "self" and "tofu" used for version-3
    // packages. For the same reason the signer is named by a gpg fingerprint and no Ed25519 key is
    // given.
    EXPECT_EQ(info->signature->trust, "ultimate");
    EXPECT_EQ(info->signature->signer_fingerprint, h.keys.alice);
    EXPECT_FALSE(info->signature->ed25519_public);

    auto preview = transfer_package_preview(pkg, {});
    ASSERT_TRUE(preview.ok()) << preview.error().text();
    ASSERT_EQ(preview->files.size(), 1u);
    EXPECT_EQ(preview->files[0].content_base64, base64_encode(bytes_of("the plan")));

    storage::testing::TempDir dir;
    ASSERT_TRUE(transfer_package_extract(pkg, dir.path().string(), {}).ok());
    EXPECT_EQ(read_file(dir.path() / "plan.txt"), "the plan");
}

TEST_F(LegacyPackages, ManifestFaultsAndUncheckedPayloads) {
    auto& h = GpgHomes::get();
    HomeEnv home(h.main);
    // Checksums naming only another digest: not verified.
    auto md5_only = transfer_package_inspect(legacy_transfer_package(legacy_transfer_zip("a.txt", "x", "{\"md5\": \"00\"}")), {});
    ASSERT_TRUE(md5_only.ok()) << md5_only.error().text();
    // A payload without a usable checksum still opens; it is only reported as not verified.
    EXPECT_FALSE(md5_only->verified);
    // The manifest names an entry the ZIP lacks.
    const auto manifest_only = [](const std::string& manifest) {
        // The manifest is pasted into a Python string in single quotes, so it must contain no
        // single quote or backslash of its own.
        return legacy_transfer_package(legacy_transfer_zip_of("z.writestr('manifest.json', '" + manifest + "')"));
    };
    // The manifest itself is complete, with an empty checksum map, so parsing succeeds and the
    // fault appears only when the named entry is looked up.
    EXPECT_EQ(transfer_package_inspect(manifest_only("{\"version\":1,\"created_at\":\"x\",\"payload\":{\"filename\":"
                                                     "\"gone.txt\",\"is_archive\":false,\"checksums\":{}}}"),
                                       {})
                  .error()
                  .text(),
              "Payload not found: specified file not found in archive");
    const std::string parse = transfer_package_inspect(manifest_only("{\"version\": 1}"), {}).error().text();
    // Only the start is compared, because the parser may add more after the field name.
    EXPECT_EQ(parse.rfind("parse manifest: missing field `created_at`", 0), 0u) << parse;
}

}  // namespace
}  // namespace velta::transfer
