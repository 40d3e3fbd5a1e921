/*
 * Builds a version 3 package from files on disk. `transfer_package_create` checks the recipients'
 * bundles, takes one file as it is or gathers several into a tar, and records the digests of that
 * payload. `seal_v3_package` then compresses and encrypts it, wraps the content key for each
 * recipient and signs the header. The order matters: the header holds the ciphertext's digest and
 * the recipient blocks, so it can be signed only after both exist and is encoded after signing.
 */
#include "veltatransfer/package/package_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base64.h"
#include "text/unicode_text.h"
#include "text/utf8_lossy.h"
#include "veltatransfer/bundle/bundle_check.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/base64_text.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/package/checksums.h"
#include "veltatransfer/package/compact_codec.h"
#include "veltatransfer/package/package_open.h"
#include "veltatransfer/package/package_texts.h"
#include "veltatransfer/package/package_v3.h"
#include "veltatransfer/package/tar_writer.h"
#include "veltatransfer/package/zstd_frame.h"
#include "veltatransfer/pqc/hybrid.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

std::string os_text(int err) { return std::strerror(err); }

// One file read whole into `out` after what it holds; `budget` is what the
// package may still take in.
Result<> append_file(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t& budget) {
    // A failure partway leaves the bytes already read in `out` and the budget uncharged, so a
    // caller must give up the whole buffer on error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err_read_file(path, os_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because `close` may overwrite `errno`.
        const int e = errno;
        ::close(fd);
        return err_read_file(path, os_text(e));
    }
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return err_read_file(path, os_text(EISDIR));
    }
    // Only a hint: some special files report a size of zero and still deliver data, which is why
    // the loop below counts for itself.
    const std::uint64_t announced = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (announced > budget) {
        ::close(fd);
        return err_read_file(path, text_file_too_large());
    }
    out.reserve(out.size() + announced);
    std::uint64_t read_total = 0;
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return err_read_file(path, os_text(e));
        }
        if (n == 0) break;
        read_total += static_cast<std::uint64_t>(n);
        // A file that grows while it is read is held to the same bound.
        if (read_total > budget) {
            ::close(fd);
            return err_read_file(path, text_file_too_large());
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    budget -= read_total;
    return ok();
}

Result<std::vector<std::uint8_t>> decode_sender_key(std::string_view text) {
    Base64Checked decoded = base64_decode_checked(mail::trim_unicode_space(text));
    if (!decoded.fault.empty()) return err_base64(decoded.fault);
    return std::move(decoded.bytes);
}

// Least significant byte first on any machine: 3 is written as 03 00 00 00.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// "a/b.txt" gives "b.txt". A path ending in a slash has no file name and is returned whole.
std::string payload_file_name(std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    const std::string name = p.filename().string();
    if (name.empty() || name == "..") return mail::utf8_lossy(path);
    return mail::utf8_lossy(name);
}

// Names keep the order of the paths, duplicates included, so `names[i]` belongs to `paths[i]`; the
// tar loop depends on that.
std::vector<std::string> original_file_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& p : paths) names.push_back(payload_file_name(p));
    return names;
}

Result<std::vector<std::uint8_t>> seal_v3_package(const PayloadV3& fields, std::vector<std::uint8_t> data,
                                                  const std::vector<PublicBundle>& recipients,
                                                  const VltrIdentity& sender, RandomSource& random) {
    // The container is the manifest fields then `data` as a byte string; the
    // two parts go to the compressor apart so the payload is never copied.
    std::vector<std::uint8_t> prefix;
    {
        PayloadV3 prefix_fields = fields;
        prefix_fields.data.clear();
        prefix_fields.encode(prefix);
        // Works only while `data` is the last field encoded and an empty one takes a single zero
        // byte. For a payload of 300 bytes that 00 gives way to AC 02, and the payload follows as
        // the second part.
        prefix.pop_back();  // the empty byte string's length
        CompactWriter(prefix).number(data.size());
    }
    VELTA_ASSIGN_OR_RETURN(std::vector<std::uint8_t> compressed, zstd_compress_parts({prefix, data}));
    // Given up as soon as it is compressed, so that payload and ciphertext are not held together.
    data = {};

    SecretArray<32> cek;
    // The content key is new for each package, and so is the nonce drawn below; a nonce must not
    // be used twice under one key.
    random.fill(cek.span());
    HeaderV3 header;
    random.fill(header.payload_nonce);
    VELTA_ASSIGN_OR_RETURN(std::vector<std::uint8_t> ciphertext, aead_encrypt(cek.span(), header.payload_nonce, compressed));
    compressed = {};
    // Taken over the ciphertext, so it can be compared without decrypting anything. Being in the
    // header, it also ties the payload to the signature.
    header.payload_sha256 = sha256_digest(ciphertext);

    // Each recipient gets a separate encapsulation and nonce around the same content key, so the
    // payload is encrypted once however many there are. A failure for one recipient abandons the
    // package.
    for (const auto& bundle : recipients) {
        VELTA_ASSIGN_OR_RETURN(Key32 x25519, bundle_x25519_key(bundle));
        VELTA_ASSIGN_OR_RETURN(auto mlkem, decode_base64_text(bundle.encryption.mlkem768));
        VELTA_ASSIGN_OR_RETURN(HybridEncapsulation enc, pqc_hybrid_encapsulate(x25519, mlkem, random));
        RecipientBlockV3 block;
        // Sized before it is filled, since the fixed 12-byte span below reads exactly that many.
        block.wrap_nonce.resize(12);
        random.fill(block.wrap_nonce);
        VELTA_ASSIGN_OR_RETURN(block.wrapped_cek,
                               aead_encrypt(enc.hybrid_key.span(),
                                            std::span<const std::uint8_t, 12>(block.wrap_nonce.data(), 12), cek.span()));
        block.fingerprint = bundle.fingerprint;
        block.eph_x25519.assign(enc.ephemeral_public.begin(), enc.ephemeral_public.end());
        block.mlkem_ct = std::move(enc.kem_ciphertext);
        header.recipients.push_back(std::move(block));
    }

    const PublicBundle own = vltr_public_bundle(sender);
    header.sender_email = own.email;
    header.sender_fingerprint = own.fingerprint;
    VELTA_ASSIGN_OR_RETURN(header.sender_x25519, decode_sender_key(own.encryption.x25519));
    VELTA_ASSIGN_OR_RETURN(header.sender_mlkem768, decode_sender_key(own.encryption.mlkem768));
    VELTA_ASSIGN_OR_RETURN(header.sender_ed25519, decode_sender_key(own.signing.ed25519));
    VELTA_ASSIGN_OR_RETURN(header.sender_mldsa65, decode_sender_key(own.signing.mldsa65));
    VELTA_ASSIGN_OR_RETURN(header.sender_self_sig, decode_sender_key(own.self_sig));
    // Computed with every other field set and `sig` still empty. A field changed after this point
    // would no longer match the signature.
    const auto digest = header_v3_digest(header);
    DualSignature sig = pqc_dual_sign(sender.ed25519_seed.span(), sender.mldsa_seed.span(), digest);
    header.sig = DualSigV3{std::vector<std::uint8_t>(sig.ed25519.begin(), sig.ed25519.end()), std::move(sig.mldsa65)};

    std::vector<std::uint8_t> header_bytes;
    header.encode(header_bytes);
    // The length goes into a 32-bit field, and the cast below would cut off anything larger.
    if (header_bytes.size() > 0xffffffffu) return err_header_v3_serialize("header too large");

    std::vector<std::uint8_t> package;
    package.reserve(12 + header_bytes.size() + ciphertext.size());
    package.insert(package.end(), {'V', 'L', 'T', 'R'});
    // The version sits at offset 4, the header's length at 8 and the header at 12. The ciphertext
    // has no length of its own and runs to the end.
    put_le32(package, 3);
    put_le32(package, static_cast<std::uint32_t>(header_bytes.size()));
    package.insert(package.end(), header_bytes.begin(), header_bytes.end());
    package.insert(package.end(), ciphertext.begin(), ciphertext.end());
    return package;
}

Result<CreatedPackage> transfer_package_create(const std::vector<std::string>& file_paths,
                                               const std::vector<PublicBundle>& recipients,
                                               const VltrIdentity& sender, const CreateOptions& options) {
    RandomSource& random = options.random ? *options.random : system_random();
    const Clock& clock = options.clock ? *options.clock : system_clock();
    if (recipients.empty()) return err_no_recipients();
    // Every bundle is checked before any file is read, so one bad recipient stops the call before
    // a key is wrapped for anyone.
    for (const auto& bundle : recipients) {
        auto checked = verify_published_identity(bundle);
        if (!checked.ok()) return err_invalid_bundle(bundle.email, checked.error().text());
    }
    if (file_paths.empty())
        return package_error("aucun fichier à transférer", "no files to transfer", "Keine Dateien zu übertragen");

    PayloadV3 manifest;
    std::vector<std::uint8_t> data;
    std::uint64_t budget = options.limits.max_payload;
    if (file_paths.size() == 1) {
        VELTA_TRY(append_file(file_paths[0], data, budget));
        manifest.filename = payload_file_name(file_paths[0]);
        manifest.is_archive = false;
    } else {
        std::vector<std::string> names = original_file_names(file_paths);
        // Reserved once from the files' sizes: a doubling buffer would hold
        // up to twice the payload while it grows.
        std::uint64_t expected = 1024;
        // A file that cannot be examined is just left out of the estimate; `append_file` reports
        // the real error when it comes to read it.
        for (std::size_t i = 0; i < file_paths.size(); ++i) {
            struct stat st {};
            if (::stat(file_paths[i].c_str(), &st) == 0 && st.st_size > 0)
                expected += TarWriter::entry_size(names[i], static_cast<std::uint64_t>(st.st_size));
        }
        // The estimate is capped by the budget plus 1024 bytes for each file and 1024 more, so
        // oversized inputs do not cause a matching reservation before they are refused.
        data.reserve(static_cast<std::size_t>(std::min(expected, budget + 1024 + 1024 * file_paths.size())));
        TarWriter tar(data);
        std::vector<std::uint8_t> content;
        for (std::size_t i = 0; i < file_paths.size(); ++i) {
            // Clearing keeps the capacity, so one buffer serves all the files.
            content.clear();
            VELTA_TRY(append_file(file_paths[i], content, budget));
            if (!tar.add(names[i], content)) return err_add_to_tar(names[i], text_file_too_large());
        }
        content = {};
        // The archive must be finished before the digests are taken, as they cover the whole tar
        // and not its separate files.
        tar.finish();
        manifest.filename = "payload.tar";
        manifest.is_archive = true;
        manifest.original_files = std::move(names);
    }
    // Digests of the payload before compression, taken while `data` is still here; sealing moves
    // it away.
    manifest.checksums = transfer_file_checksums(data);
    manifest.created_at = rfc3339_creation_time(clock.system_now());
    manifest.version = 1;

    CreatedPackage created;
    VELTA_ASSIGN_OR_RETURN(created.bytes, seal_v3_package(manifest, std::move(data), recipients, sender, random));

    TransferPackageInfo& info = created.info;
    // Two separate numbers: this one repeats the manifest's own version, while `format_version` is
    // the one written after the package's magic.
    info.version = 1;
    info.format_version = 3;
    info.algorithm = std::string(kHybridAlgorithm);
    info.created_at = manifest.created_at;
    info.filename = manifest.filename;
    info.is_archive = manifest.is_archive;
    info.original_files = manifest.original_files;
    info.checksums = manifest.checksums;
    // Nothing needs comparing here, since the digests were just computed from the very bytes that
    // were sealed.
    info.verified = true;
    info.recipient_count = static_cast<std::uint32_t>(recipients.size());
    info.signature = PackageSigner{vltr_identity_fingerprint(sender), sender.email, true, "self", std::nullopt,
                                   std::nullopt};
    return created;
}

}  // namespace velta::transfer
