// Reading received packages: version-2 headers in odd but valid forms,
// their signature rebuilt from the values, the opener's recorded outcomes
// (signature, integrity, recipient), and the previews' file list, content
// limits, MIME table and SVG rule.

#include <gtest/gtest.h>

#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_open.h"
#include "veltatransfer/package/package_fixture.h"
#include "veltatransfer/package/tar_writer.h"

namespace velta::transfer {
namespace {

using namespace package_test;

// Each test runs with English messages, since most expected error texts here are the English ones.
// The destructor puts the former language back even when an ASSERT leaves the test early, so tests
// that run later in the same process are not affected.
struct PackageReading : ::testing::Test {
    // Member initialisers run before the constructor body, so this reads the language still in
    // force before English is set.
    UiLanguage saved = ui_language();
    PackageReading() { set_ui_language(UiLanguage::English); }
    ~PackageReading() override { set_ui_language(saved); }
};

// The manifest describes a single file (is_archive false) with no original_files list. Its
// checksums are computed over data, so a package verifies only when the entry called filename
// holds these same bytes. The date is fixed, so equal arguments give equal manifests.
PackageManifest manifest_for(const std::string& filename, const Bytes& data) {
    return {1, "2024-06-01T10:00:00+00:00", {filename, false, std::nullopt, transfer_file_checksums(data)}};
}

TEST_F(PackageReading, VersionTwoHeadersInOtherFormsSignTheSame) {
    // The package is built once. The texts below vary only how its header is written, while the
    // ciphertext and the signature stay the same.
    const Bytes data = bytes_of("report body");
    // The ZIP's own manifest.json is empty, yet the package is expected to verify below, so the
    // check must rest on the manifest carried in the header.
    const V2Parts parts = v2_parts(zip_of({{"manifest.json", {}}, {"report.txt", data}}), manifest_for("report.txt", data),
                                   {&bob()});
    const HeaderV2& h = parts.header;
    // The nested values are written out once and spliced into the hand-made texts, so a failed
    // signature can only come from the form of the header and not from changed values.
    const std::string sender = json::to_text(h.sender);
    const std::string recipients = json::to_text(h.recipients);
    const std::string sig = json::to_text(*h.sig);
    const ChecksumMap& sums = h.manifest.payload.checksums;
    // Keys out of order, unknown keys with nested values, checksums given
    // sha512 first and sha256 twice (the last wins), original_files absent.
    const std::string odd =
        "{ \"sig\": " + sig + ", \"extra\": {\"a\": [1, {\"b\": null}]}, \"manifest\": {\"payload\": {\"checksums\": "
        "{\"sha512\": \"" + sums.at("sha512") + "\", \"sha256\": \"bogus\", \"sha256\": \"" + sums.at("sha256") +
        "\"}, \"is_archive\": false, \"filename\": \"report.txt\"}, \"created_at\": \"" + h.manifest.created_at +
        "\", \"version\": 1}, \"payloadSha256\": \"" + h.payload_sha256 + "\", \"payloadNonce\": \"" + h.payload_nonce +
        "\", \"recipients\": " + recipients + ", \"sender\": " + sender + ", \"createdAt\": \"" + h.created_at +
        "\", \"Version\": 7, \"version\": 2 }  \n";
    // The same header as an array of its eight values.
    const std::string array = "[2, \"" + h.created_at + "\", " + sender + ", " + recipients + ", \"" + h.payload_nonce +
                              "\", \"" + h.payload_sha256 + "\", " + json::to_text(h.manifest) + ", " + sig + "]";
    // The signature was made over one fixed JSON form, so it can hold for all three texts only if
    // that form is rebuilt from the parsed values and not taken from the received bytes. The odd
    // text also tests key names: "Version": 7 is just another unknown key, because names are
    // matched with their case, and the white space after the closing brace is allowed.
    for (const std::string& text : {json::to_text(h), odd, array}) {
        // This overload puts the given text in front of the ciphertext as it stands, which lets
        // the test send headers the writer would not produce.
        auto info = transfer_package_inspect(v2_package(text, parts.ciphertext), {bob()});
        // An assertion and not an expectation, because the lines below dereference info.
        ASSERT_TRUE(info.ok()) << info.error().text() << "\n" << text;
        EXPECT_EQ(info->format_version, 2u);
        EXPECT_TRUE(info->signature->valid) << text;
        EXPECT_TRUE(info->verified);
        EXPECT_EQ(info->filename, "report.txt");
        // A null, a missing key and a null array element must all read as "no list".
        EXPECT_FALSE(info->original_files);
    }
    // The signed form writes a missing original_files as an explicit null and puts sha256 before
    // the other checksums. The odd text leaves the key out and gives sha512 first, so without both
    // rules its signature would not match.
    EXPECT_NE(header_v2_signed_json(h).find("\"original_files\":null,\"checksums\":{\"sha256\""), std::string::npos);

    // What the readers refuse: every text is the header text in French.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{\"recipients\": [], \"recipients\": []}", "duplicate field `recipients`"},
        {"[2, \"x\"]", "invalid length 2, expected struct HeaderV2 with 8 elements"},
        {"{\"version\": 4294967296}", "invalid value"},
        {"{\"version\": 2.0}", "invalid type"},
        {"{\"version\": 2, \"sig\": {}}", "missing field `ed25519`"},
        {"\xef\xbb\xbf{}", "expected value"},
        {json::to_text(h) + " x", "trailing characters"},
    };
    // The cases mark the edges of the reader. 4294967296 is 2^32, one past the largest 32-bit
    // unsigned value, and 2.0 is a floating-point number even though its value is whole. A
    // two-element array is refused with the count it reached. The complete header followed by " x"
    // fails, whereas trailing white space was accepted above. A repeated known field is an error,
    // unlike the repeated sha256 key inside checksums.
    for (const auto& [text, part] : refused) {
        auto r = transfer_package_inspect(v2_package(text, parts.ciphertext), {bob()});
        ASSERT_FALSE(r.ok()) << text;
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        // The prefix stays French although the fixture has set English.
        EXPECT_EQ(r.error().text().rfind("en-tête v2 illisible: ", 0), 0u) << r.error().text();
        EXPECT_NE(r.error().text().find(part), std::string::npos) << r.error().text();
    }
}

// Inspection separates findings from failures. A missing or wrong signature and a payload that
// does not match are recorded in a successful result, while a ciphertext that differs from its
// digest is an error. Preview and extraction are stricter and also refuse the missing payload.
TEST_F(PackageReading, OpenersRecordSignatureAndIntegrityButStopOnDamage) {
    const Bytes data = bytes_of("body");
    const PackageManifest m = manifest_for("a.txt", data);
    // Unsigned: opens, no signer.
    auto unsigned_info =
        transfer_package_inspect(v2_package(v2_parts(zip_of({{"a.txt", data}}), m, {&bob()}, alice(), false)), {bob()});
    ASSERT_TRUE(unsigned_info.ok());
    // An unsigned package has no signature record at all, which callers must keep apart from a
    // record whose valid is false.
    EXPECT_FALSE(unsigned_info->signature);
    // A sender bundle that does not hold together: valid false, trust tofu.
    V2Parts forged = v2_parts(zip_of({{"a.txt", data}}), m, {&bob()});
    // The address is changed after signing and the ciphertext is left alone, so the package still
    // opens and only the signature check can notice.
    forged.header.sender.email = "mallory@example.org";
    auto forged_info = transfer_package_inspect(v2_package(forged), {bob()});
    ASSERT_TRUE(forged_info.ok());
    // The signature record is present, so reading through it is fine here; for the unsigned
    // package above the same access would not be.
    EXPECT_FALSE(forged_info->signature->valid);
    EXPECT_EQ(forged_info->signature->trust, "tofu");
    // The ZIP lacks the manifest's entry: inspection says not verified,
    // preview and extraction fail, and no folder is made.
    const Bytes no_entry = v2_package(v2_parts(zip_of({{"other.txt", data}}), m, {&bob()}));
    EXPECT_FALSE(transfer_package_inspect(no_entry, {bob()})->verified);
    EXPECT_EQ(transfer_package_preview(no_entry, {bob()}).error().text(),
              "payload missing: specified file not found in archive");
    storage::testing::TempDir dir;
    // The target is a folder that does not exist yet, so its absence afterwards shows that the
    // payload is looked up before anything is created on disk.
    EXPECT_FALSE(transfer_package_extract(no_entry, (dir.path() / "out").string(), {bob()}).ok());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
    // An upper-case digest fails the integrity check before any key work.
    V2Parts upper = v2_parts(zip_of({{"a.txt", data}}), m, {&bob()});
    // Digits are unchanged by toupper and only letters differ, so the digest still names the same
    // bytes. The refusal shows that the header's text is compared exactly, in lower case.
    for (char& c : upper.header.payload_sha256) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(transfer_package_inspect(v2_package(upper), {bob()}).error().text(),
              "integrity: the ciphertext does not match the header");
    // Version 3: one flipped ciphertext byte.
    Bytes v3 = sealed(fields_for("a.txt", false, data), data, {&bob()});
    // XOR with 1 changes the byte whatever its value, and the length stays the same, so the digest
    // alone has to catch it.
    v3.back() ^= 1;
    EXPECT_EQ(transfer_package_inspect(v3, {bob()}).error().text(), "integrity: the ciphertext does not match the header");
    // A manifest checked against nothing is not intact.
    PayloadV3 empty_sums = fields_for("a.txt", false, data);
    // A loop over an empty checksum map finds no mismatch and would end in success. The rule is
    // that at least one checksum must have been compared before a payload counts as verified.
    empty_sums.checksums.clear();
    EXPECT_FALSE(transfer_package_inspect(sealed(empty_sums, data, {&bob()}), {bob()})->verified);
}

// A package carries one block per recipient, and the reader goes through the local identities to
// find one that has a block.
TEST_F(PackageReading, TheFirstLocalIdentityWithABlockIsUsed) {
    const Bytes data = bytes_of("x");
    const Bytes pkg = sealed(fields_for("a.txt", false, data), data, {&carol(), &bob()});
    // Alice has no block in this package. She must be passed over, not end the search, so that Bob
    // is still tried.
    EXPECT_TRUE(transfer_package_inspect(pkg, {alice(), bob()}).ok());
    // Both identities have a block, in the opposite order to the package, and the order must not
    // matter for success.
    EXPECT_TRUE(transfer_package_inspect(pkg, {bob(), carol()}).ok());
    // With no local identity the search ends at once and gives the same error kind as finding no
    // matching block. Only the stable code before the colon is compared.
    EXPECT_EQ(transfer_package_inspect(pkg, {}).error().text().rfind("not_a_recipient: ", 0), 0u);
}

TEST_F(PackageReading, ContainerSizeIsCappedBeforeDecompressing) {
    // 4096 equal bytes compress to very little, so the compressed size gives no hint of the
    // result. Only a bound on the decompressor's output can stop it.
    const Bytes zeros(4096, 0);
    const Bytes pkg = sealed(fields_for("z.bin", false, zeros), zeros, {&bob()});
    PackageLimits tight;
    // 1024 is a quarter of what the payload needs, so the limit is reached while decompressing.
    tight.max_payload = 1024;
    EXPECT_EQ(transfer_package_inspect(pkg, {bob()}, tight).error().text(),
              "zstd decompression failed: output too large");
    // The same package opens under the default limits, which shows that the refusal above came
    // from the tight bound and not from the package.
    EXPECT_TRUE(transfer_package_inspect(pkg, {bob()}).ok());
}

TEST_F(PackageReading, LegacyPackagesWaitForAnExplicitCheck) {
    Bytes v1 = bytes_of("VLTR");
    // The version follows the four magic letters as a little-endian 32-bit number, here the bytes
    // 01 00 00 00.
    put_le32(v1, 1);
    // One byte of body is enough, because the answer is expected without any attempt to verify it.
    v1.push_back(0x42);
    EXPECT_EQ(transfer_preview_legacy(v1, {}).error().text(), "needs_gnupg: legacy GnuPG package, verified only when you ask");
}

// The preview keeps archive order, so files[0] to files[8] match the nine add calls one for one.
// Indexes are needed because names are not unique in the list.
TEST_F(PackageReading, PreviewListsEveryTarEntryWithinItsLimits) {
    Bytes tar = python_tar(
        "add('photos/', kind=tarfile.DIRTYPE)\n"
        "add('a/b/readme.txt', b'deep')\n"
        "add('readme.txt', b'top')\n"
        "add('big.txt', b'0123456789A')\n"
        "add('ten.txt', b'0123456789')\n"
        "add('Logo.SVG', b'<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>')\n"
        "add('broken.svg', b'<svg')\n"
        "add('notes.txt', b'<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>')\n"
        "add('last.json', b'{}')\n");
    // original_files is an empty list here, which is a value of its own and differs from the
    // missing list of the single-file packages.
    const Bytes pkg = sealed(fields_for("payload.tar", true, tar, std::vector<std::string>{}), tar, {&bob()});
    PackageLimits limits;
    // The bound of 10 is chosen between ten.txt with 10 bytes and big.txt with 11, to show on
    // which side equality falls.
    limits.max_preview_file = 10;
    limits.max_preview_total = 2000;
    auto preview = transfer_package_preview(pkg, {bob()}, limits);
    ASSERT_TRUE(preview.ok()) << preview.error().text();
    const auto& f = preview->files;
    // Asserted, because the indexes below would read past the end of a shorter list.
    ASSERT_EQ(f.size(), 9u);
    // A folder is listed too, without its trailing slash, but has no type of its own and no
    // content.
    EXPECT_EQ(f[0].name, "photos");
    EXPECT_EQ(f[0].mime, "application/octet-stream");
    EXPECT_FALSE(f[0].previewable);
    EXPECT_FALSE(f[0].content_base64);
    // Names are cut to their last component: a/b/readme.txt and readme.txt both become readme.txt,
    // and only position and content tell them apart.
    EXPECT_EQ(f[1].name, "readme.txt");
    EXPECT_EQ(f[2].name, "readme.txt");
    EXPECT_EQ(f[1].content_base64, base64_encode(bytes_of("deep")));
    EXPECT_FALSE(f[3].content_base64);  // 11 bytes, over the per-file bound
    // previewable follows from the type, not from the content being there. A caller has to test
    // content_base64 before showing a file.
    EXPECT_TRUE(f[3].previewable);
    // Exactly 10 bytes still fit, so the per-file bound is inclusive.
    EXPECT_EQ(f[4].content_base64, base64_encode(bytes_of("0123456789")));
    EXPECT_EQ(f[5].mime, "image/svg+xml");  // over 10 bytes: not rendered, no content
    EXPECT_FALSE(f[5].content_base64);
    EXPECT_EQ(f[6].mime, "image/svg+xml");  // does not render
    EXPECT_FALSE(f[6].content_base64);
    // Sniffed as SVG whatever its name; its drawing never passes as text.
    EXPECT_NE(f[7].content_base64, base64_encode(bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>")));

    // The total bound: files after it come without content.
    limits.max_preview_file = 26214400;
    // The sum is the sizes of the two readme.txt files, big.txt and ten.txt, 28 bytes. big.txt
    // counts now because the per-file bound no longer excludes it.
    limits.max_preview_total = 4 + 3 + 11 + 10;
    auto capped = transfer_package_preview(pkg, {bob()}, limits);
    ASSERT_TRUE(capped.ok());
    // ten.txt brings the running total from 18 to exactly 28, so the total bound is inclusive as
    // well.
    EXPECT_TRUE(capped->files[4].content_base64);
    // last.json needs only 2 bytes but would bring the total to 30. Its entry stays in the list;
    // only the content is left out.
    EXPECT_FALSE(capped->files[8].content_base64);
}

TEST_F(PackageReading, SvgFilesAreRenderedNeverPassedOn) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>";
    const TransferPreviewFile logo = preview_entry_from_file("Logo.SVG", bytes_of(svg));
    EXPECT_EQ(logo.mime, "image/png");
    // The size remains that of the SVG in the package, not of the PNG shown in its place.
    EXPECT_EQ(logo.size, svg.size());
    ASSERT_TRUE(logo.content_base64);
    // Eight base64 characters cover the first six bytes, enough to recognise the fixed signature a
    // PNG starts with.
    EXPECT_EQ(logo.content_base64->substr(0, 8), "iVBORw0K");
    // The .txt name would give text/plain, so the PNG type shows that the content is looked at as
    // well as the name.
    const TransferPreviewFile sniffed = preview_entry_from_file("notes.txt", bytes_of(svg));
    EXPECT_EQ(sniffed.mime, "image/png");
    const TransferPreviewFile broken = preview_entry_from_file("bad.svg", bytes_of("<svg><"));
    // The type changes to image/png only after a successful drawing. On failure the SVG type stays
    // and the content is left out, with no fall-back to the raw markup.
    EXPECT_EQ(broken.mime, "image/svg+xml");
    EXPECT_FALSE(broken.content_base64);
}

TEST_F(PackageReading, MimeTableByLastExtension) {
    // The extension is what follows the last dot, compared without regard to case: archive.tar.gz
    // counts as gz, and "notes." has an empty one. A name without a dot is looked up whole, so
    // "md" is Markdown while Makefile is simply not in the table. Unknown extensions give
    // application/octet-stream and no preview.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"archive.tar.gz", "application/octet-stream", false}, {"Makefile", "application/octet-stream", false},
        {"md", "text/markdown", true},        {"notes.", "application/octet-stream", false},
        {"DATA.JSON", "application/json", true}, {"page.HTM", "text/html", true},
        {"doc.pdf", "application/pdf", true}, {"pic.JPEG", "image/jpeg", true},
        {"x.webp", "image/webp", true},       {"main.rs", "text/plain", true},
    };
    for (const auto& [name, mime, previewable] : cases) {
        EXPECT_EQ(transfer_mime_for_name(name), std::make_pair(mime, previewable)) << name;
    }
}

}  // namespace
}  // namespace velta::transfer
