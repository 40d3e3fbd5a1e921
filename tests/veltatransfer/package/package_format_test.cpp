// The package file: the preamble and truncation checks, the compact
// encoding's number forms and faults, a created package's exact layout and
// signature bytes, the tar writer read back by GNU tar, the checksum rule,
// and the failure texts in the three languages.

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "veltatransfer/package/compact_codec.h"
#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_open.h"
#include "veltatransfer/package/tar_writer.h"
#include "veltatransfer/package/package_fixture.h"
#include <sstream>
#include "veltatransfer/transfer_vectors.h"

namespace velta::transfer {
namespace {

using namespace package_test;

// Some tests below switch the language half way; the destructor restores it even when an ASSERT
// has ended the test early.
struct PackageFormat : ::testing::Test {
    UiLanguage saved = ui_language();
    PackageFormat() { set_ui_language(UiLanguage::English); }
    ~PackageFormat() override { set_ui_language(saved); }
};

// Returns "ok" for a package that opens, so an unexpected success shows up as a text mismatch.
// Without identities nothing can be decrypted, which is enough for faults found before that step.
std::string inspect_error(const Bytes& package, const std::vector<VltrIdentity>& ids = {}) {
    auto r = transfer_package_inspect(package, ids);
    return r.ok() ? "ok" : r.error().text();
}

// Without `h` the result has 8 bytes, with it 12, and `extra` adds zero bytes where the header
// would be. The length is written as given and need not match, which is how the truncated cases
// are made.
Bytes preamble(std::uint32_t version, std::optional<std::uint32_t> h = std::nullopt, std::size_t extra = 0) {
    Bytes b = bytes_of("VLTR");
    put_le32(b, version);
    if (h) put_le32(b, *h);
    b.resize(b.size() + extra, 0);
    return b;
}

TEST_F(PackageFormat, PreambleAndTruncationAreCheckedInOrder) {
    // Seven bytes is one less than magic and version need. The eight bytes of preamble(3), below,
    // already get past this check and fail on the missing length instead.
    Bytes seven = bytes_of("VLTR");
    seven.resize(7, 3);
    // Everything but the fourth letter is valid, so only the magic check can refuse it.
    Bytes not_magic = preamble(3, 0);
    not_magic[3] = 'X';
    // With H = 0xffffffff, 12 + H wraps to 11 in 32 bits, less than the 16 bytes present, so the
    // bound has to be checked in wider arithmetic or by subtraction. The version-2 case announces
    // 40 bytes and supplies 39, one too few.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {seven, "file too small"},
        {not_magic, "invalid file: this is not a VeltaTransfer package"},
        {preamble(4, 0), "unsupported package version: 4"},
        {preamble(3), "truncated v3 package"},
        {preamble(2), "truncated v2 package"},
        {preamble(3, 0xffffffffu, 4), "truncated v3 package (header)"},
        {preamble(2, 40, 39), "truncated v2 package (header)"},
        // Twelve bytes with H = 0 reach the header readers.
        {preamble(3, 0), "en-tête v3 illisible: Hit the end of buffer, expected more data"},
        {preamble(2, 0), "en-tête v2 illisible: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(inspect_error(bytes), text) << text;
    // The magic check alone returns the version without judging it; refusing 4 is left to the step
    // that opens the package.
    EXPECT_EQ(*transfer_check_magic(preamble(4)), 4u);
}

TEST_F(PackageFormat, FailureTextsComeInTheInterfaceLanguage) {
    EXPECT_EQ(transfer_test::in_each_language([] { return inspect_error(preamble(9, 0)); }),
              (std::vector<std::string>{"version de paquet non supportée: 9", "unsupported package version: 9",
                                        "nicht unterstützte Paketversion: 9"}));
    EXPECT_EQ(transfer_test::in_each_language([] { return inspect_error(preamble(3)); }),
              (std::vector<std::string>{"paquet v3 tronqué", "truncated v3 package", "abgeschnittenes v3-Paket"}));
    // The header texts are French whatever the language.
    EXPECT_EQ(transfer_test::in_each_language([] { return inspect_error(preamble(3, 0)).substr(0, 22); }),
              (std::vector<std::string>(3, "en-tête v3 illisible:")));
}

TEST_F(PackageFormat, CompactNumbersUseTheShortestFormAndRefuseOverlongOnes) {
    // Seven bits go into each byte, lowest first, and the high bit says that another byte follows.
    // 3309 is 25 * 128 + 109: 109 with the high bit set is ED, then 25 is 19. 127 still fits into
    // one byte, while 128 needs two.
    for (const auto& [n, hex] : std::vector<std::pair<std::uint64_t, Bytes>>{
             {12, {0x0c}}, {127, {0x7f}}, {128, {0x80, 0x01}}, {1088, {0xc0, 0x08}}, {1184, {0xa0, 0x09}},
             {1952, {0xa0, 0x0f}}, {3309, {0xed, 0x19}}, {3373, {0xad, 0x1a}}}) {
        Bytes out;
        CompactWriter(out).number(n);
        EXPECT_EQ(out, hex) << n;
        std::uint64_t back = 0;
        CompactReader r(out);
        EXPECT_TRUE(r.number64(back));
        EXPECT_EQ(back, n);
    }
    std::uint32_t v = 0;
    const Bytes long_form = {0x80, 0x80, 0x80, 0x80, 0x0f};  // longer than needed, within 32 bits
    EXPECT_TRUE(CompactReader(long_form).number32(v));
    // The four 0x80 bytes add nothing but their place; 0x0f shifted left by 28 gives 0xf0000000,
    // so an overlong form is read as long as the value fits.
    EXPECT_EQ(v, 0xf0000000u);
    // 0x10 shifted left by 28 would be 2^32, one more than 32 bits can hold.
    const Bytes fifth_too_big = {0x80, 0x80, 0x80, 0x80, 0x10};
    CompactReader over(fifth_too_big);
    EXPECT_FALSE(over.number32(v));
    // The reader keeps the reason for the failure, so it must be a named object here and not a
    // temporary.
    EXPECT_EQ(over.fault(), kCodecBadVarint);
}

TEST_F(PackageFormat, PayloadDecodingNamesEachFault) {
    PayloadV3 p = fields_for("a.txt", false, bytes_of("hello"));
    p.data = bytes_of("hello");
    Bytes good;
    p.encode(good);
    // version 1, created_at, filename, then is_archive, then the option tag.
    const std::size_t bool_at = 1 + 1 + p.created_at.size() + 1 + p.filename.size();
    Bytes bad_bool = good;
    // Only 0 and 1 are allowed, for the flag as for the option tag after it; 2 is the smallest
    // value that must fail.
    bad_bool[bool_at] = 2;
    Bytes bad_tag = good;
    bad_tag[bool_at + 1] = 2;
    Bytes bad_text = good;
    // Overwrites the last letter of the name; 0xff never occurs in UTF-8, and the length stays
    // right, so no other fault comes first.
    bad_text[bool_at - 1] = 0xff;  // inside the file name
    // One byte less at the end, while the lengths inside still promise the full record.
    Bytes cut(good.begin(), good.end() - 1);
    for (const auto& [bytes, fault] : std::vector<std::pair<Bytes, std::string_view>>{
             {bad_bool, kCodecBadBool}, {bad_tag, kCodecBadOption}, {bad_text, kCodecBadUtf8}, {cut, kCodecEndOfBuffer}}) {
        auto r = PayloadV3::decode(bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), fault);
    }
    // One file: no name list (tag 00), is_archive 00; bytes after the record are ignored.
    EXPECT_EQ(good[bool_at], 0);
    EXPECT_EQ(good[bool_at + 1], 0);
    good.push_back(0x55);
    // The decoder stops at the end of the record, so a caller that wants nothing after it has to
    // check that itself.
    EXPECT_EQ(PayloadV3::decode(good)->data, bytes_of("hello"));
}

TEST_F(PackageFormat, CreatedPackageHasTheFixedLayout) {
    storage::testing::TempDir dir;
    test::ManualClock clock;
    // This is 2025-03-14 09:26:53.5 UTC, which the created_at check below expects with its three
    // digits of fraction.
    clock.set_system_now(SystemTime(std::chrono::seconds(1741944413)) + std::chrono::milliseconds(500));
    const std::string a = write_file(dir.path(), "a.txt", "first");
    CreateOptions options;
    options.clock = &clock;
    // Two sizes are needed to tell the fixed part of the header from the part each recipient adds.
    for (const std::size_t n : {1u, 2u}) {
        std::vector<PublicBundle> to = {vltr_public_bundle(bob())};
        if (n == 2) to.push_back(vltr_public_bundle(carol()));
        auto made = transfer_package_create({a}, to, alice(), options);
        ASSERT_TRUE(made.ok()) << made.error().text();
        const Bytes& pkg = made->bytes;
        EXPECT_EQ(Bytes(pkg.begin(), pkg.begin() + 8), (Bytes{'V', 'L', 'T', 'R', 3, 0, 0, 0}));
        // Puts the little-endian length together again, the reverse of put_le32.
        const std::uint32_t h = pkg[8] | pkg[9] << 8 | pkg[10] << 16 | pkg[11] << 24;
        // The address has 17 characters, so the header takes 10044 + 17 + 1225 = 11286 bytes for
        // one recipient and 12511 for two. Any change to the format shows up here first.
        EXPECT_EQ(h, 10044 + alice().email.size() + 1225 * n);
        const Bytes header(pkg.begin() + 12, pkg.begin() + 12 + h);
        // The signature option: 01, 40, 64 bytes, ED 19, 3309 bytes; the
        // digest covers the same header ending in 00.
        const std::size_t sig_at = h - (1 + 1 + 64 + 2 + 3309);
        EXPECT_EQ(header[sig_at], 0x01);
        EXPECT_EQ(header[sig_at + 1], 0x40);
        // 66 is the tag, the length byte and the 64 bytes before this one. ED 19 is 3309 in the
        // compact form.
        EXPECT_EQ(header[sig_at + 66], 0xed);
        EXPECT_EQ(header[sig_at + 67], 0x19);
        Bytes unsigned_form(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(sig_at));
        // The signature cannot cover itself, so the signed form ends in the tag for an absent
        // option. Both sides must build exactly these bytes, or no signature would check.
        unsigned_form.push_back(0);
        auto decoded = HeaderV3::decode(header);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(header_v3_digest(*decoded), sha256_digest(unsigned_form));
        EXPECT_EQ(decoded->recipients.size(), n);
        EXPECT_EQ(decoded->recipients[0].fingerprint, vltr_identity_fingerprint(bob()));

        EXPECT_EQ(made->info.created_at, "2025-03-14T09:26:53.500+00:00");
        EXPECT_EQ(made->info.filename, "a.txt");
        EXPECT_FALSE(made->info.original_files);
        EXPECT_EQ(made->info.recipient_count, n);
        // The creator sees its own signature as "self", while a recipient who opens the same
        // package gets "tofu".
        EXPECT_EQ(made->info.signature->trust, "self");
        // Each recipient opens it; the sender, not being one, does not.
        auto opened = transfer_open_v3(pkg, {n == 2 ? carol() : bob()});
        // On the second pass carol opens it, not bob, so a block that is not the first in the list
        // has to be found too.
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        EXPECT_EQ(opened->payload.data, bytes_of("first"));
        EXPECT_TRUE(opened->info.verified);
        EXPECT_TRUE(opened->info.signature->valid);
        EXPECT_EQ(opened->info.signature->trust, "tofu");
        EXPECT_EQ(opened->info.signature->signer_uid, "alice@example.org");
        EXPECT_EQ(inspect_error(pkg, {alice()}),
                  "not_a_recipient: none of your local identities is among the recipients of this package");
    }
}

TEST_F(PackageFormat, CreationRefusesBeforeReadingAnything) {
    storage::testing::TempDir dir;
    const std::string a = write_file(dir.path(), "a.txt", "x");
    // Carol's address and keys under bob's fingerprint: a bundle must not be accepted under
    // another identity's name.
    PublicBundle wrong = vltr_public_bundle(carol());
    wrong.fingerprint = vltr_public_bundle(bob()).fingerprint;
    const std::string missing = (dir.path() / "missing.txt").string();
    // The path does not exist, yet the complaint is about the recipients, which proves that they
    // are checked before any file is touched. The next check uses the same trick for the bundles.
    EXPECT_EQ(transfer_package_create({missing}, {}, alice()).error().text(), "no recipients");
    EXPECT_EQ(transfer_package_create({missing}, {vltr_public_bundle(bob()), wrong}, alice()).error().text(),
              "invalid bundle for carol@example.org: inconsistent bundle fingerprint");
    // One unreadable file fails the whole creation, even though the one before it was fine.
    EXPECT_EQ(transfer_package_create({a, missing}, {vltr_public_bundle(bob())}, alice()).error().text(),
              "Failed to read " + missing + ": No such file or directory");
    // Past the size bound nothing is packed.
    CreateOptions small;
    // The file "four" has 4 bytes, one more than allowed.
    small.limits.max_payload = 3;
    const std::string b = write_file(dir.path(), "b.txt", "four");
    EXPECT_EQ(transfer_package_create({b}, {vltr_public_bundle(bob())}, alice(), small).error().text(),
              "Failed to read " + b + ": file too large");
    // The same refusal again, to show that both the sentence and the reason inside it are
    // translated.
    set_ui_language(UiLanguage::German);
    EXPECT_EQ(transfer_package_create({b}, {vltr_public_bundle(bob())}, alice(), small).error().text(),
              b + " konnte nicht gelesen werden: Datei zu groß");
}

TEST_F(PackageFormat, SeveralFilesMakeAGnuTarThatTarLists) {
    storage::testing::TempDir dir;
    // Longer than the 100 bytes of a tar header's name field, so the writer has to put the name
    // into an extra entry before the file's own header.
    const std::string long_name(120, 'n');
    const std::vector<std::string> paths = {write_file(dir.path(), "a/x.txt", "one"), write_file(dir.path(), "b/x.txt", ""),
                                            write_file(dir.path(), long_name, std::string(700, 'z'))};
    auto made = transfer_package_create(paths, {vltr_public_bundle(bob())}, alice());
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(made->info.filename, "payload.tar");
    // Only the last part of each path is kept, and two files of the same name both stay in,
    // unchanged and in the order given.
    EXPECT_EQ(made->info.original_files, (std::vector<std::string>{"x.txt", "x.txt", long_name}));
    auto opened = transfer_open_v3(made->bytes, {bob()});
    ASSERT_TRUE(opened.ok());
    const Bytes& tar = opened->payload.data;
    EXPECT_EQ(opened->info.checksums, transfer_file_checksums(tar));
    // 512 + 512 (one) + 512 (empty) + 512 + 512 (long name) + 512 + 1024 (700 bytes) + 1024.
    EXPECT_EQ(tar.size(), 5120u);
    // A zero byte in the type field is the old mark for a regular file, which tar still reads as
    // one.
    EXPECT_EQ(tar[156], 0);
    // The length 8 is given because the literal contains a zero byte; without it the string would
    // end before that byte and the comparison would fail.
    EXPECT_EQ(std::string(tar.begin() + 257, tar.begin() + 265), std::string("ustar  \0", 8));
    const std::string file = write_file(dir.path(), "out.tar", text_of(tar));
    // Numeric owners and full times make the listing independent of the machine's user names and
    // of how old the files are.
    auto listed = test::run_command({"tar", "--numeric-owner", "--full-time", "-tvf", file});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> lines;
    std::istringstream in(listed.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The extra entry for the long name must not be listed as a file of its own.
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    EXPECT_EQ(lines[0], "-rw-r--r-- 0/0               3 1970-01-01 00:00:00 x.txt");
    EXPECT_EQ(lines[1], "-rw-r--r-- 0/0               0 1970-01-01 00:00:00 x.txt");
    EXPECT_EQ(lines[2], "-rw-r--r-- 0/0             700 1970-01-01 00:00:00 " + long_name);
    // Two empty files: two headers and the closing blocks.
    Bytes two_empty;
    TarWriter w(two_empty);
    w.add("a", {});
    w.add("b", {});
    w.finish();
    // An empty file has no data block, so this is 2 * 512 for the headers plus 1024 that finish
    // adds; without finish the archive would lack its end.
    EXPECT_EQ(two_empty.size(), 2048u);
}

TEST_F(PackageFormat, ChecksumsVerifyOnlyWhenBothDigestsMatch) {
    const Bytes data = bytes_of("payload");
    const ChecksumMap computed = transfer_file_checksums(data);
    EXPECT_EQ(computed.at("sha256"), "239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5");
    // The digest of empty input is a known value, so an empty file has real checksums and is not
    // treated as having none.
    EXPECT_EQ(transfer_file_checksums({}).at("sha512").substr(0, 16), "cf83e1357eefb8bd");
    // The digests are compared as text, so the same value in capitals does not count as a match.
    ChecksumMap upper = computed;
    for (char& c : upper["sha256"]) c = static_cast<char>(std::toupper(c));
    // An entry that was not computed spoils the match even when both known digests agree, so a new
    // algorithm has to be added to the computed set as well.
    ChecksumMap with_md5 = computed;
    with_md5["md5"] = "x";
    const std::vector<std::pair<ChecksumMap, bool>> cases = {
        {computed, true},
        {{}, false},  // checked against nothing
        {{{"md5", "whatever"}}, false},
        {{{"sha256", computed.at("sha256")}}, false},
        {upper, false},
        {with_md5, false},
    };
    // The manifest's map comes first and the computed one second; `computed` stays whole in every
    // case, so each false comes from the manifest side.
    for (const auto& [manifest, expected] : cases) EXPECT_EQ(checksums_match(manifest, computed), expected);
}

}  // namespace
}  // namespace velta::transfer
