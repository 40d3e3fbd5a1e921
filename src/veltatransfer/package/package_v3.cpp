/*
 * Turns the version-3 header and payload records into bytes and back, each as a fixed sequence of
 * fields written and read in the same order. The header's fields go through one shared encoder,
 * used for the stored form and for the digest, so both agree on everything before the signature
 * tag. Decoding stops at the first field that cannot be read and returns the reader's fault text.
 * The payload's bytes come last in its container, which lets one decoder copy them out and the
 * other reuse the container's own buffer.
 */
#include "veltatransfer/package/package_v3.h"

#include "veltatransfer/package/compact_codec.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

// Writes everything but the signature. The order here is the format: `HeaderV3::decode` reads the
// same sequence, and a change also alters what `header_v3_digest` returns.
void encode_header_fields(const HeaderV3& h, CompactWriter& w) {
    w.text(h.sender_email);
    w.text(h.sender_fingerprint);
    w.bytes(h.sender_x25519);
    w.bytes(h.sender_mlkem768);
    w.bytes(h.sender_ed25519);
    w.bytes(h.sender_mldsa65);
    w.bytes(h.sender_self_sig);
    w.number(h.recipients.size());
    for (const auto& r : h.recipients) {
        w.text(r.fingerprint);
        w.bytes(r.eph_x25519);
        w.bytes(r.mlkem_ct);
        w.bytes(r.wrap_nonce);
        w.bytes(r.wrapped_cek);
    }
    w.fixed(h.payload_nonce);
    w.fixed(h.payload_sha256);
}

AppError decode_fault(const CompactReader& r) { return AppError::message(r.fault()); }

}  // namespace

void HeaderV3::encode(std::vector<std::uint8_t>& out) const {
    CompactWriter w(out);
    encode_header_fields(*this, w);
    // The tag is written even without a signature, so an unsigned header encodes to exactly the
    // bytes that `header_v3_digest` hashes.
    w.tag(sig.has_value());
    if (sig) {
        w.bytes(sig->ed25519);
        w.bytes(sig->mldsa65);
    }
}

Result<HeaderV3> HeaderV3::decode(std::span<const std::uint8_t> bytes) {
    CompactReader r(bytes);
    HeaderV3 h;
    if (!r.text(h.sender_email) || !r.text(h.sender_fingerprint) || !r.bytes(h.sender_x25519) ||
        !r.bytes(h.sender_mlkem768) || !r.bytes(h.sender_ed25519) || !r.bytes(h.sender_mldsa65) ||
        !r.bytes(h.sender_self_sig))
        return decode_fault(r);
    std::uint64_t count = 0;
    if (!r.number64(count)) return decode_fault(r);
    // The count is not used to reserve memory: the list grows only as blocks are really decoded,
    // and the first unreadable one ends the loop with its fault.
    for (std::uint64_t i = 0; i < count; ++i) {
        RecipientBlockV3 b;
        if (!r.text(b.fingerprint) || !r.bytes(b.eph_x25519) || !r.bytes(b.mlkem_ct) || !r.bytes(b.wrap_nonce) ||
            !r.bytes(b.wrapped_cek))
            return decode_fault(r);
        h.recipients.push_back(std::move(b));
    }
    if (!r.fixed(h.payload_nonce) || !r.fixed(h.payload_sha256)) return decode_fault(r);
    bool present = false;
    if (!r.tag(present)) return decode_fault(r);
    if (present) {
        DualSigV3 s;
        if (!r.bytes(s.ed25519) || !r.bytes(s.mldsa65)) return decode_fault(r);
        h.sig = std::move(s);
    }
    return h;
}

void PayloadV3::encode(std::vector<std::uint8_t>& out) const {
    // An estimate for the reservation only: each name counts with ten spare bytes, and the
    // checksums share the fixed 512. A larger manifest still encodes correctly, with the vector
    // growing as usual.
    std::size_t names = 0;
    if (original_files)
        for (const auto& n : *original_files) names += n.size() + 10;
    out.reserve(out.size() + data.size() + created_at.size() + filename.size() + names + 512);
    CompactWriter w(out);
    w.number(version);
    w.text(created_at);
    w.text(filename);
    w.boolean(is_archive);
    // The tag keeps an absent list apart from an empty one: absent is the tag alone, empty is the
    // tag followed by a count of 0.
    w.tag(original_files.has_value());
    if (original_files) {
        w.number(original_files->size());
        for (const auto& n : *original_files) w.text(n);
    }
    w.text_map(checksums);
    w.bytes(data);
}

namespace {

// Reads the container up to and including the payload bytes but leaves `p.data` empty. `data`
// becomes a view into the reader's input, so the caller must take the bytes out while that input
// is alive.
Result<PayloadV3> decode_payload_fields(CompactReader& r, std::span<const std::uint8_t>& data) {
    PayloadV3 p;
    if (!r.number32(p.version) || !r.text(p.created_at) || !r.text(p.filename) || !r.boolean(p.is_archive))
        return decode_fault(r);
    bool present = false;
    if (!r.tag(present)) return decode_fault(r);
    if (present) {
        std::uint64_t count = 0;
        if (!r.number64(count)) return decode_fault(r);
        std::vector<std::string> names;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string n;
            if (!r.text(n)) return decode_fault(r);
            names.push_back(std::move(n));
        }
        p.original_files = std::move(names);
    }
    if (!r.text_map(p.checksums) || !r.bytes_view(data)) return decode_fault(r);
    return p;
}

}  // namespace

Result<PayloadV3> PayloadV3::decode(std::span<const std::uint8_t> bytes) {
    CompactReader r(bytes);
    std::span<const std::uint8_t> data;
    VELTA_ASSIGN_OR_RETURN(PayloadV3 p, decode_payload_fields(r, data));
    p.data.assign(data.begin(), data.end());
    return p;
}

Result<PayloadV3> PayloadV3::decode_moved(std::vector<std::uint8_t>&& container) {
    std::vector<std::uint8_t> owned = std::move(container);
    CompactReader r(owned);
    std::span<const std::uint8_t> data;
    VELTA_ASSIGN_OR_RETURN(PayloadV3 p, decode_payload_fields(r, data));
    // Offset and length are taken before the erase, which shifts the bytes that `data` points at.
    // With 50 payload bytes at offset 40 of a 100-byte container, the erase leaves 60 bytes and
    // the resize drops the 10 behind the payload.
    const std::size_t start = static_cast<std::size_t>(data.data() - owned.data());
    const std::size_t length = data.size();
    owned.erase(owned.begin(), owned.begin() + static_cast<std::ptrdiff_t>(start));
    owned.resize(length);
    p.data = std::move(owned);
    return p;
}

std::array<std::uint8_t, 32> header_v3_digest(const HeaderV3& header) {
    std::vector<std::uint8_t> buf;
    CompactWriter w(buf);
    encode_header_fields(header, w);
    // Stands for "no signature" whatever `header.sig` holds, so the digest is the same before and
    // after signing.
    w.tag(false);
    return sha256_digest(buf);
}

}  // namespace velta::transfer
