/*
 * Builds packages and archives as plain byte vectors, so that a test can cut or alter them before
 * handing them to the reader. For version 3, fields_for computes the checksums over the data, and
 * sealed turns the recipients' identities into public bundles and seals both. For version 2,
 * zip_of makes the container, v2_parts encrypts and signs, and v2_package joins the pieces; a test
 * may change the header or its text between the last two steps. The identities are shared by all
 * tests in a process and are handed out as const.
 */
#pragma once
// Shared pieces of the package tests: three identities made once, files on
// disk, packages sealed from any container, version-2 packages assembled
// from their parts (JSON header, dual signature, a ZIP written by
// libarchive), and tar archives written by Python's tarfile.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "records/transfer_header_v2.h"
#include "storage/storage_test_support.h"
#include "support/run_command.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/package/checksums.h"
#include "veltatransfer/package/header_v2.h"
#include "veltatransfer/package/package_create.h"
#include "veltatransfer/pqc/hybrid.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer::package_test {

using Bytes = std::vector<std::uint8_t>;

// Generated on the first call and kept until the process ends, so a package sealed for an identity
// in one place can be opened with it in another. The keys differ from run to run, and no test may
// expect a fixed fingerprint from them.
inline const VltrIdentity& alice() {
    static const VltrIdentity id = VltrIdentity::generate("alice@example.org", system_clock());
    return id;
}
inline const VltrIdentity& bob() {
    static const VltrIdentity id = VltrIdentity::generate("bob@example.org", system_clock());
    return id;
}
inline const VltrIdentity& carol() {
    static const VltrIdentity id = VltrIdentity::generate("carol@example.org", system_clock());
    return id;
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The name may contain directories, as in "a/x.txt"; missing ones are created. The stream is a
// temporary that is flushed and closed at the end of its statement, so the file is complete when
// the path is returned.
inline std::string write_file(const std::filesystem::path& dir, const std::string& name, std::string_view content) {
    std::filesystem::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
}

// A file that cannot be opened gives an empty string, not an error, so a comparison with expected
// content is what reveals it.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The container fields for `data`, its checksums filled in.
inline PayloadV3 fields_for(const std::string& filename, bool archive, const Bytes& data,
                            std::optional<std::vector<std::string>> names = std::nullopt) {
    PayloadV3 p;
    // A fixed time keeps the encoded fields the same on every run.
    p.created_at = "2025-03-14T09:26:53+00:00";
    p.filename = filename;
    p.is_archive = archive;
    // No list at all marks a single file, which is not the same as an empty list.
    p.original_files = std::move(names);
    // The `data` field stays empty here: sealed passes the data separately, and a test that
    // encodes the record itself must fill it in.
    p.checksums = transfer_file_checksums(data);
    return p;
}

// A failure to seal is recorded but does not stop the test; the caller then gets an empty package,
// which the reader refuses as too small.
inline Bytes sealed(const PayloadV3& fields, const Bytes& data, const std::vector<const VltrIdentity*>& to,
                    const VltrIdentity& from = alice()) {
    std::vector<PublicBundle> bundles;
    for (const auto* id : to) bundles.push_back(vltr_public_bundle(*id));
    auto made = seal_v3_package(fields, data, bundles, from, system_random());
    EXPECT_TRUE(made.ok()) << made.error().text();
    return made.ok() ? *made : Bytes{};
}

// A ZIP holding the entries in order, written by libarchive.
inline Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& entries) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // The whole archive, headers included, has to fit into these 4 MiB (1 << 22 bytes), since
    // libarchive writes into a buffer of fixed size.
    std::vector<unsigned char> buf(1 << 22);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& [name, content] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The size and the file type go into the entry before its header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes the ZIP's central directory, so `used` has its final value only after this
    // call and the bytes are copied out afterwards.
    archive_write_close(a);
    archive_write_free(a);
    return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
}

// Lowest byte first: 2 becomes 02 00 00 00.
inline void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A version-2 package: `header_json(h)` writes the header text from the
// record the test tool filled (recipient blocks, digests, signature), so a
// test can write it in any form; `sign` false leaves it unsigned.
struct V2Parts {
    HeaderV2 header;
    Bytes ciphertext;
};

// The order matters: the ciphertext comes first, then its digest, then the recipient blocks and
// last the signature, because each step uses what the earlier ones left in the header.
inline V2Parts v2_parts(const Bytes& zip, const PackageManifest& manifest, const std::vector<const VltrIdentity*>& to,
                        const VltrIdentity& from = alice(), bool sign = true) {
    V2Parts parts;
    HeaderV2& h = parts.header;
    h.version = 2;
    h.created_at = "2024-06-01T10:00:00+00:00";
    h.sender = vltr_public_bundle(from);
    h.manifest = manifest;
    // One random key encrypts the ZIP once; every recipient gets the same key, wrapped for them
    // alone.
    SecretArray<32> cek;
    system_random().fill(cek.span());
    std::array<std::uint8_t, 12> nonce{};
    system_random().fill(nonce);
    parts.ciphertext = *aead_encrypt(cek.span(), nonce, zip);
    // The digest is taken over the ciphertext, not the ZIP, so it can be checked without a
    // recipient's key. Each byte becomes two lower-case digits: 0xab gives "ab".
    const auto digest = sha256_digest(parts.ciphertext);
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto b : digest) {
        h.payload_sha256.push_back(kHex[b >> 4]);
        h.payload_sha256.push_back(kHex[b & 15]);
    }
    h.payload_nonce = base64_encode(nonce);
    for (const auto* id : to) {
        const PublicBundle b = vltr_public_bundle(*id);
        // Run anew for each recipient, so every block has its own wrapping key and its own nonce.
        auto enc = pqc_hybrid_encapsulate(id->x25519_public, id->mlkem_public);
        std::array<std::uint8_t, 12> wn{};
        system_random().fill(wn);
        auto wrapped = *aead_encrypt(enc->hybrid_key.span(), wn, cek.span());
        h.recipients.push_back({b.fingerprint, base64_encode(enc->ephemeral_public), base64_encode(enc->kem_ciphertext),
                                base64_encode(wn), base64_encode(wrapped)});
    }
    if (sign) {
        // The signed text is built from the header as it stands now, so fields a test changes
        // later are not taken into this signature.
        const std::string form = header_v2_signed_json(h);
        const auto d = sha256_digest(Bytes(form.begin(), form.end()));
        auto sig = pqc_dual_sign(from.ed25519_seed.span(), from.mldsa_seed.span(), d);
        h.sig = PackageDualSig{base64_encode(sig.ed25519), base64_encode(sig.mldsa65)};
    }
    return parts;
}

// The header starts at byte 12, after the magic, the version and the length, and the ciphertext
// fills the rest. The length is computed from the text given, so even a malformed header gets a
// matching length and the fault is met in the header reader.
inline Bytes v2_package(const std::string& header_text, const Bytes& ciphertext) {
    Bytes out = bytes_of("VLTR");
    put_le32(out, 2);
    put_le32(out, static_cast<std::uint32_t>(header_text.size()));
    out.insert(out.end(), header_text.begin(), header_text.end());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return out;
}

inline Bytes v2_package(const V2Parts& parts) { return v2_package(json::to_text(parts.header), parts.ciphertext); }

// A tar archive made by Python's tarfile from a small script body that
// adds members to `t` (a TarFile opened for writing).
inline Bytes python_tar(const std::string& body) {
    storage::testing::TempDir dir;
    const std::string out = (dir.path() / "made.tar").string();
    // The body is inserted at the left margin of the script, so its lines must not be indented.
    // The output path is passed as an argument and arrives as sys.argv[1], which avoids quoting it
    // inside the script.
    const std::string script = "import tarfile, io, sys\n"
                               "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
                               "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
                               "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data)\n"
                               "    t.addfile(i, io.BytesIO(data))\n" +
                               body + "\nt.close()\n";
    auto r = test::run_command({"python3", "-c", script, out});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string content = read_file(out);
    return Bytes(content.begin(), content.end());
}

}  // namespace velta::transfer::package_test
