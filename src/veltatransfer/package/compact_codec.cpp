/*
 * Appends values to a caller's byte vector and reads them back in the same order; the stream names
 * no fields, so both sides must agree on the sequence. A read checks how many bytes are left
 * before it takes them, and a false return leaves the reason in `fault_`. Byte strings and texts
 * go through `length`, which keeps `pos_` from passing the end of the input.
 */
#include "veltatransfer/package/compact_codec.h"

#include "text/utf8_lossy.h"

namespace velta::transfer {

// The low seven bits go first and the high bit says that more follow: 300 becomes 0xAC 0x02. Zero
// still takes one byte.
void CompactWriter::number(std::uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
}

void CompactWriter::bytes(std::span<const std::uint8_t> b) {
    number(b.size());
    out_.insert(out_.end(), b.begin(), b.end());
}

void CompactWriter::text(std::string_view t) {
    number(t.size());
    out_.insert(out_.end(), t.begin(), t.end());
}

// Carries no length, so the reader must know the size beforehand and pass a span of exactly that
// size.
void CompactWriter::fixed(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

void CompactWriter::text_map(const std::map<std::string, std::string>& m) {
    number(m.size());
    for (const auto& [k, v] : m) {
        text(k);
        text(v);
    }
}

bool CompactReader::fail(std::string_view why) {
    fault_ = std::string(why);
    return false;
}

bool CompactReader::number64(std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos_ >= in_.size()) return fail(kCodecEndOfBuffer);
        const std::uint8_t b = in_[pos_++];
        // Nine bytes have supplied 63 bits, so the tenth may add only bit 63. A value above 1
        // would overflow or ask for an eleventh byte.
        if (i == 9 && b > 1) return fail(kCodecBadVarint);
        v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) return true;
    }
    return fail(kCodecBadVarint);
}

bool CompactReader::number32(std::uint32_t& v) {
    std::uint32_t acc = 0;
    for (int i = 0; i < 5; ++i) {
        if (pos_ >= in_.size()) return fail(kCodecEndOfBuffer);
        const std::uint8_t b = in_[pos_++];
        // Four bytes have supplied 28 bits, which leaves room for four more: 15 is the largest
        // fifth byte.
        if (i == 4 && b > 15) return fail(kCodecBadVarint);
        acc |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) {
            v = acc;
            return true;
        }
    }
    return fail(kCodecBadVarint);
}

bool CompactReader::length(std::size_t& n) {
    std::uint64_t v = 0;
    if (!number64(v)) return false;
    // Compared with the bytes left instead of added to `pos_`, so a huge length cannot wrap
    // around.
    if (v > in_.size() - pos_) return fail(kCodecEndOfBuffer);
    n = static_cast<std::size_t>(v);
    return true;
}

bool CompactReader::bytes_view(std::span<const std::uint8_t>& out) {
    std::size_t n = 0;
    if (!length(n)) return false;
    out = in_.subspan(pos_, n);
    pos_ += n;
    return true;
}

bool CompactReader::bytes(std::vector<std::uint8_t>& out) {
    std::span<const std::uint8_t> view;
    if (!bytes_view(view)) return false;
    out.assign(view.begin(), view.end());
    return true;
}

bool CompactReader::text(std::string& out) {
    std::span<const std::uint8_t> view;
    if (!bytes_view(view)) return false;
    std::string_view t(reinterpret_cast<const char*>(view.data()), view.size());
    if (!mail::is_valid_utf8_text(t)) return fail(kCodecBadUtf8);
    out.assign(t);
    return true;
}

bool CompactReader::fixed(std::span<std::uint8_t> out) {
    if (out.size() > in_.size() - pos_) return fail(kCodecEndOfBuffer);
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
    pos_ += out.size();
    return true;
}

bool CompactReader::boolean(bool& v) {
    if (pos_ >= in_.size()) return fail(kCodecEndOfBuffer);
    const std::uint8_t b = in_[pos_++];
    if (b > 1) return fail(kCodecBadBool);
    v = b == 1;
    return true;
}

bool CompactReader::tag(bool& present) {
    if (pos_ >= in_.size()) return fail(kCodecEndOfBuffer);
    const std::uint8_t b = in_[pos_++];
    if (b > 1) return fail(kCodecBadOption);
    present = b == 1;
    return true;
}

bool CompactReader::text_map(std::map<std::string, std::string>& m) {
    std::uint64_t count = 0;
    if (!number64(count)) return false;
    m.clear();
    // Nothing is reserved from `count`; an inflated one fails at the first entry the input cannot
    // supply. A repeated key keeps its last value.
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string k, v;
        if (!text(k) || !text(v)) return false;
        m.insert_or_assign(std::move(k), std::move(v));
    }
    return true;
}

}  // namespace velta::transfer
