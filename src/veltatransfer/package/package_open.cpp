/*
 * Turns package bytes into a payload and its info record by three routes: hybrid versions 3 and 2,
 * and version 1 through GnuPG. Both hybrid openers split the bytes, decode the header, check the
 * ciphertext hash, judge the signature, pick a local identity's block, unwrap the content key and
 * decrypt. A fault in those steps ends the opening, except that a bad signature, like a checksum
 * mismatch, is just recorded in the info. The legacy route is spread over calls that feed one
 * another: transfer_open_legacy_gpg, then read_legacy_zip on its ZIP, then legacy_package_info. No
 * state survives between calls.
 */
#include "veltatransfer/package/package_open.h"

#include <cstring>

#include "core/base64.h"
#include "mail/security/pgp/package_decrypt.h"
#include "text/unicode_text.h"
#include "text/utf8_lossy.h"
#include "veltatransfer/bundle/bundle_check.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/package/archive_read.h"
#include "veltatransfer/package/checksums.h"
#include "veltatransfer/package/header_v2.h"
#include "veltatransfer/package/package_texts.h"
#include "veltatransfer/package/zstd_frame.h"
#include "veltatransfer/pqc/hybrid.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

// Our own constant: packages written with another mask do not open.
constexpr std::uint8_t kLegacyMask[32] = {0x5a, 0x1c, 0xe3, 0x77, 0x08, 0x9b, 0xd4, 0x2f, 0x61, 0xa0, 0x3e,
                                          0xc5, 0x92, 0x4d, 0xf8, 0x16, 0xbb, 0x07, 0x6e, 0xd9, 0x25, 0x80,
                                          0x4a, 0xf3, 0x1d, 0xc2, 0x99, 0x54, 0xe7, 0x3b, 0x0f, 0xa6};

// Builds the value byte by byte, lowest first, so neither the host's byte order nor the pointer's
// alignment matters: 03 00 00 00 gives 3. The caller guarantees four readable bytes.
std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Both spans are views into the caller's package bytes, not copies, so the package must outlive
// them.
struct PackageRegion {
    std::span<const std::uint8_t> header;
    std::span<const std::uint8_t> ciphertext;
};

// Layout: 4 magic bytes, 4 of version, 4 of header length, the header, then the ciphertext up to
// the end. The magic and the version field are not looked at here; `version` just selects the
// wording of the error.
Result<PackageRegion> split_package(std::span<const std::uint8_t> package, int version) {
    if (package.size() < 12) return err_truncated(version);
    // Held in 64 bits so that 12 + h cannot wrap, even for a length field of 0xffffffff.
    const std::uint64_t h = read_le32(package.data() + 8);
    // With 20 bytes and h = 5, 17 fits: the header is bytes 12 to 16 and the ciphertext the last
    // 3. With h = 9, 21 exceeds 20 and the package is refused. An exact fit passes and leaves an
    // empty ciphertext.
    if (12 + h > package.size()) return err_truncated_header(version);
    return PackageRegion{package.subspan(12, static_cast<std::size_t>(h)),
                         package.subspan(12 + static_cast<std::size_t>(h))};
}

// The first local identity with a block wins, its first block; none: the code.
template <class Block>
Result<std::pair<const VltrIdentity*, const Block*>> choose_recipient(const std::vector<VltrIdentity>& identities,
                                                                       const std::vector<Block>& blocks) {
    // The outer loop runs over identities, so their order decides, not the order of blocks:
    // identities A, B against blocks B, A yield A with the second block. The returned pointers
    // refer into both vectors, which must stay alive and unchanged while they are used.
    for (const auto& id : identities) {
        const std::string fp = vltr_identity_fingerprint(id);
        for (const auto& b : blocks)
            if (b.fingerprint == fp) return std::pair{&id, &b};
    }
    return err_not_a_recipient();
}

// The sender's bundle, its header signature over `message`: every failure is just "not valid".
bool sender_signature_valid(const PublicBundle& bundle, std::span<const std::uint8_t> ed25519,
                            std::span<const std::uint8_t> mldsa65, std::span<const std::uint8_t> message) {
    // The bundle has to verify by itself before its keys are used to judge the header signature.
    if (!verify_published_identity(bundle).ok()) return false;
    // The fixed-size span below requires exactly 64 bytes; building it from a shorter buffer would
    // be undefined behaviour.
    if (ed25519.size() != 64) return false;
    return verify_bundle_signature(bundle, message, std::span<const std::uint8_t, 64>(ed25519.data(), 64), mldsa65)
        .ok();
}

// The identity fields and keys are filled in even when `valid` is false, so a failed signature
// still shows who it claims to be from. Readers must test `valid` first; `trust` is the same
// constant either way.
PackageSigner signer_from_bundle(const PublicBundle& bundle, bool valid) {
    PackageSigner s;
    s.signer_fingerprint = bundle.fingerprint;
    s.signer_uid = bundle.email;
    s.valid = valid;
    s.trust = "tofu";
    s.ed25519_public = bundle.signing.ed25519;
    s.ml_dsa_public = bundle.signing.mldsa65;
    return s;
}

// `eph` must already be 32 bytes long: the fixed-size span is built without a check, and both
// openers test the size before calling.
Result<SecretArray<32>> decapsulate_for(const VltrIdentity& id, std::span<const std::uint8_t> eph,
                                        std::span<const std::uint8_t> kem_ct) {
    return pqc_hybrid_decapsulate(id.mlkem_seed.span(), id.x25519_secret.span(),
                                  std::span<const std::uint8_t, 32>(eph.data(), 32), kem_ct);
}

// Decrypts the wrapped content key with the decapsulated key. `nonce` must be 12 bytes, which both
// openers check beforehand.
Result<SecretBytes> unwrap_cek(const SecretArray<32>& key, std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> wrapped) {
    VELTA_ASSIGN_OR_RETURN(SecretBytes cek,
                           aead_decrypt(key.span(), std::span<const std::uint8_t, 12>(nonce.data(), 12), wrapped));
    // Both openers view the result as a fixed span of 32 bytes, so any other length has to stop
    // here.
    if (cek.size() != 32) return err_cek_size();
    return cek;
}

// Two digits per byte, high half first: 0xa7 becomes "a7". The version-2 opener compares this text
// with the header's hash character by character, so the letter case counts.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// The version-3 header carries raw bytes while a PublicBundle holds base64 text. Converting lets
// version 3 share the signature check and signer record with version 2, whose header already
// contains a bundle.
PublicBundle bundle_from_header(const HeaderV3& h) {
    PublicBundle b;
    b.email = h.sender_email;
    b.fingerprint = h.sender_fingerprint;
    b.encryption.x25519 = base64_encode(h.sender_x25519);
    b.encryption.mlkem768 = base64_encode(h.sender_mlkem768);
    b.signing.ed25519 = base64_encode(h.sender_ed25519);
    b.signing.mldsa65 = base64_encode(h.sender_mldsa65);
    b.self_sig = base64_encode(h.sender_self_sig);
    return b;
}

// Fills just what the manifest knows. The callers add `verified`, the recipient count and the
// signature afterwards.
TransferPackageInfo info_from_manifest(std::uint32_t format, const PackageManifest& m) {
    TransferPackageInfo info;
    info.version = m.version;
    info.format_version = format;
    info.algorithm = std::string(format == 1 ? kLegacyAlgorithm : kHybridAlgorithm);
    info.created_at = m.created_at;
    info.filename = m.payload.filename;
    info.is_archive = m.payload.is_archive;
    info.original_files = m.payload.original_files;
    info.checksums = m.payload.checksums;
    return info;
}

// Whether the ZIP entry named by the manifest matches its checksums; any fault is "no".
bool v2_payload_verified(std::span<const std::uint8_t> zip, const PackageManifest& manifest) {
    // The name comes from the manifest, so a manifest naming an absent entry gives "no" rather
    // than an error; the version-2 package still opens.
    ZipLookup entry = zip_entry(zip, manifest.payload.filename);
    if (!entry.found) return false;
    return checksums_match(manifest.payload.checksums, transfer_file_checksums(entry.bytes));
}

}  // namespace

// Surrounding whitespace is trimmed first, so a trailing line break is accepted. The decoder's
// fault text becomes the detail of the error.
Result<std::vector<std::uint8_t>> decode_package_base64(std::string_view text) {
    Base64Checked decoded = base64_decode_checked(mail::trim_unicode_space(text));
    if (!decoded.fault.empty()) return err_base64(decoded.fault);
    return std::move(decoded.bytes);
}

// XOR is its own inverse, so the same call masks and unmasks: 0x41 at index 0 becomes 0x1b, and a
// second pass gives 0x41 again. The mask repeats after 32 bytes and counts from the start of
// `body`, so the span must begin at the first body byte, after the 8-byte preamble.
void legacy_mask(std::span<std::uint8_t> body) {
    for (std::size_t i = 0; i < body.size(); ++i) body[i] ^= kLegacyMask[i % 32];
}

Result<std::uint32_t> transfer_check_magic(std::span<const std::uint8_t> package) {
    // Covers the four magic bytes and the four version bytes read below.
    if (package.size() < 8) return err_file_too_small();
    if (std::memcmp(package.data(), "VLTR", 4) != 0) return err_not_a_package();
    return read_le32(package.data() + 4);
}

Result<OpenedV3> transfer_open_v3(std::span<const std::uint8_t> package, const std::vector<VltrIdentity>& identities,
                                  const PackageLimits& limits, bool check_payload) {
    VELTA_ASSIGN_OR_RETURN(PackageRegion region, split_package(package, 3));
    auto decoded = HeaderV3::decode(region.header);
    if (!decoded.ok()) return err_header_v3_unreadable(decoded.error().inner());
    HeaderV3 header = std::move(decoded).value();
    // Compared before any signature or key work, so a damaged or cut ciphertext is reported as an
    // integrity fault rather than as a decryption failure.
    if (sha256_digest(region.ciphertext) != header.payload_sha256) return err_integrity();

    // Stays empty for an unsigned package, which keeps "no signature" distinct from a signer with
    // `valid` false. Neither case stops the opening.
    std::optional<PackageSigner> signer;
    if (header.sig) {
        const PublicBundle bundle = bundle_from_header(header);
        const auto digest = header_v3_digest(header);
        signer = signer_from_bundle(bundle, sender_signature_valid(bundle, header.sig->ed25519, header.sig->mldsa65, digest));
    }

    VELTA_ASSIGN_OR_RETURN(auto chosen, choose_recipient(identities, header.recipients));
    // Both are pointers, into `identities` and `header.recipients`; the header must not be moved
    // from while `block` is in use.
    const auto& [identity, block] = chosen;
    if (block->eph_x25519.size() != 32) return err_ephemeral_key();
    VELTA_ASSIGN_OR_RETURN(SecretArray<32> key, decapsulate_for(*identity, block->eph_x25519, block->mlkem_ct));
    if (block->wrap_nonce.size() != 12) return err_envelope_nonce();
    VELTA_ASSIGN_OR_RETURN(SecretBytes cek, unwrap_cek(key, block->wrap_nonce, block->wrapped_cek));
    VELTA_ASSIGN_OR_RETURN(SecretBytes compressed,
                           aead_decrypt(std::span<const std::uint8_t, 32>(cek.bytes().data(), 32),
                                        header.payload_nonce, region.ciphertext));
    std::vector<std::uint8_t> frame = std::move(compressed).release();
    // The limit applies to the decompressed size, since a small frame can expand to a very large
    // container.
    VELTA_ASSIGN_OR_RETURN(std::vector<std::uint8_t> container, zstd_decompress_frame(frame, limits.max_payload));
    frame = {};
    auto payload = PayloadV3::decode_moved(std::move(container));
    if (!payload.ok()) return err_payload_container(payload.error().inner());

    OpenedV3 opened{std::move(payload).value(), {}};
    const PayloadV3& p = opened.payload;
    // Version 3 keeps its manifest fields inside the encrypted payload, so a manifest is assembled
    // from them to share info_from_manifest with the other formats.
    PackageManifest m{p.version, p.created_at, {p.filename, p.is_archive, p.original_files, p.checksums}};
    opened.info = info_from_manifest(3, m);
    if (check_payload) opened.info.verified = checksums_match(p.checksums, transfer_file_checksums(p.data));
    // Counts all blocks in the header, not just those that match a local identity.
    opened.info.recipient_count = static_cast<std::uint32_t>(header.recipients.size());
    opened.info.signature = std::move(signer);
    return opened;
}

Result<OpenedV2> transfer_open_v2(std::span<const std::uint8_t> package, const std::vector<VltrIdentity>& identities) {
    VELTA_ASSIGN_OR_RETURN(PackageRegion region, split_package(package, 2));
    auto parsed = parse_header_v2(region.header);
    if (!parsed.ok()) return err_header_v2_unreadable(parsed.error().inner());
    HeaderV2 header = std::move(parsed).value();
    if (hex_lower(sha256_digest(region.ciphertext)) != header.payload_sha256) return err_integrity();

    std::optional<PackageSigner> signer;
    if (header.sig) {
        bool valid = false;
        auto ed = decode_package_base64(header.sig->ed25519);
        // Decoded only when the first part was readable; otherwise it carries that error on.
        // Either fault leaves `valid` false, and the signer is still recorded.
        auto ml = ed.ok() ? decode_package_base64(header.sig->mldsa65) : Result<std::vector<std::uint8_t>>(ed.error());
        if (ed.ok() && ml.ok()) {
            // What the signature covers is the SHA-256 of this JSON text, so any change in how
            // header_v2_signed_json writes it would invalidate existing signatures.
            const std::string signed_form = header_v2_signed_json(header);
            const auto digest = sha256_digest(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(signed_form.data()), signed_form.size()));
            valid = sender_signature_valid(header.sender, *ed, *ml, digest);
        }
        signer = signer_from_bundle(header.sender, valid);
    }

    VELTA_ASSIGN_OR_RETURN(auto chosen, choose_recipient(identities, header.recipients));
    const auto& [identity, block] = chosen;
    // The version-2 header stores these fields as base64 text. Here, unlike in the signature
    // above, a decoding fault is fatal, and the fixed-length ones are measured after decoding and
    // before a fixed-size span is built.
    VELTA_ASSIGN_OR_RETURN(auto eph, decode_package_base64(block->eph_x25519));
    if (eph.size() != 32) return err_ephemeral_key();
    VELTA_ASSIGN_OR_RETURN(auto kem_ct, decode_package_base64(block->mlkem_ct));
    VELTA_ASSIGN_OR_RETURN(SecretArray<32> key, decapsulate_for(*identity, eph, kem_ct));
    VELTA_ASSIGN_OR_RETURN(auto wrap_nonce, decode_package_base64(block->wrap_nonce));
    if (wrap_nonce.size() != 12) return err_envelope_nonce();
    VELTA_ASSIGN_OR_RETURN(auto wrapped, decode_package_base64(block->wrapped_cek));
    VELTA_ASSIGN_OR_RETURN(SecretBytes cek, unwrap_cek(key, wrap_nonce, wrapped));
    VELTA_ASSIGN_OR_RETURN(auto payload_nonce, decode_package_base64(header.payload_nonce));
    if (payload_nonce.size() != 12) return err_payload_nonce();
    VELTA_ASSIGN_OR_RETURN(SecretBytes zip,
                           aead_decrypt(std::span<const std::uint8_t, 32>(cek.bytes().data(), 32),
                                        std::span<const std::uint8_t, 12>(payload_nonce.data(), 12), region.ciphertext));

    OpenedV2 opened{std::move(zip).release(), header.manifest, {}};
    opened.info = info_from_manifest(2, header.manifest);
    // Runs on `opened.zip` because the decrypted bytes have been moved there and `zip` no longer
    // holds them.
    opened.info.verified = v2_payload_verified(opened.zip, header.manifest);
    opened.info.recipient_count = static_cast<std::uint32_t>(header.recipients.size());
    opened.info.signature = std::move(signer);
    return opened;
}

// Checks neither magic nor version, just that the 8-byte preamble can be skipped. The body is
// copied because unmasking works in place and the package is read-only.
Result<OpenedLegacy> transfer_open_legacy_gpg(std::span<const std::uint8_t> package) {
    if (package.size() < 8) return err_file_too_small();
    std::vector<std::uint8_t> body(package.begin() + 8, package.end());
    legacy_mask(body);
    VELTA_ASSIGN_OR_RETURN(mail::DecryptedPackage decrypted, mail::gpg_decrypt_package(body));
    return OpenedLegacy{std::move(decrypted.data), std::move(decrypted.signature)};
}

// Two lookups in the same ZIP: the manifest under its fixed name, then the payload under the name
// the manifest gives. The stage at which a lookup failed selects the error text.
Result<LegacyContent> read_legacy_zip(std::span<const std::uint8_t> zip) {
    ZipLookup manifest = zip_entry(zip, "manifest.json");
    if (!manifest.found) {
        if (manifest.failed_at == ZipStage::Open) return err_legacy_open_zip(manifest.fault);
        if (manifest.failed_at == ZipStage::Find) return err_legacy_manifest_missing(manifest.fault);
        return err_legacy_read_manifest(manifest.fault);
    }
    const std::string_view text(reinterpret_cast<const char*>(manifest.bytes.data()), manifest.bytes.size());
    // Tested before parsing so that bad encoding is reported as a read failure, not as a JSON one.
    if (!mail::is_valid_utf8_text(text)) return err_legacy_read_manifest("stream did not contain valid UTF-8");
    auto parsed = parse_manifest_json(text);
    if (!parsed.ok()) return err_legacy_parse_manifest(parsed.error().inner());
    ZipLookup payload = zip_entry(zip, parsed->payload.filename);
    if (!payload.found) {
        if (payload.failed_at == ZipStage::Open) return err_legacy_open_zip(payload.fault);
        if (payload.failed_at == ZipStage::Read) return err_legacy_read_payload(payload.fault);
        return err_legacy_payload_missing(payload.fault);
    }
    return LegacyContent{std::move(parsed).value(), std::move(payload.bytes)};
}

// Last step of the legacy route. The recipient count is set to 0 because nothing on this route
// reads a recipient list, and both public-key fields are cleared so that a version-1 signer never
// shows hybrid keys.
TransferPackageInfo legacy_package_info(const PackageManifest& manifest, std::span<const std::uint8_t> payload,
                                        std::optional<PackageSigner> signer) {
    TransferPackageInfo info = info_from_manifest(1, manifest);
    info.verified = checksums_match(manifest.payload.checksums, transfer_file_checksums(payload));
    info.recipient_count = 0;
    if (signer) {
        signer->ed25519_public.reset();
        signer->ml_dsa_public.reset();
    }
    info.signature = std::move(signer);
    return info;
}

}  // namespace velta::transfer
