/*
 * Builds a tar archive by appending 512-byte blocks to the caller's vector: a header, then the
 * content padded with zeros, for each file. Names that do not fit the header's 100-byte field
 * travel in an extra entry placed before the file's own. Call `finish` once, after the last `add`.
 */
#include "veltatransfer/package/tar_writer.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace velta::transfer {

namespace {

constexpr std::size_t kBlock = 512;
// Eleven octal digits, all 7: 8^11 - 1, one byte less than 8 GiB.
constexpr std::uint64_t kMaxOctal11 = 077777777777ULL;

// A width of 8 and the value 0644 give "0000644" and a NUL. The value must fit in width - 1
// digits, since extra digits would be cut off at the low end; `add` checks the size for this
// reason.
void put_octal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
    // width - 1 digits and a NUL, as GNU tar writes them.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    std::memcpy(field, buf, width - 1);
    field[width - 1] = 0;
}

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
std::uint64_t padded(std::uint64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

}  // namespace

void TarWriter::header(std::string_view name, char type, std::uint64_t size) {
    std::array<std::uint8_t, kBlock> h{};
    // A longer name is cut here, and its full form stands in the entry before. A name of exactly
    // 100 bytes fills the field without a NUL.
    std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    put_octal(h.data() + 100, 8, 0644);
    put_octal(h.data() + 108, 8, 0);
    put_octal(h.data() + 116, 8, 0);
    put_octal(h.data() + 124, 12, size);
    put_octal(h.data() + 136, 12, 0);
    h[156] = static_cast<std::uint8_t>(type);
    std::memcpy(h.data() + 257, "ustar ", 6);
    std::memcpy(h.data() + 263, " ", 2);  // version " " and NUL
    // The checksum is defined over the header with its own field read as spaces, so this must
    // precede the sum, and every other field must already be set.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (auto b : h) sum += b;
    // Six digits, NUL, space: the classic checksum form.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    std::memcpy(h.data() + 148, buf, 6);
    h[154] = 0;
    h[155] = ' ';
    out_.insert(out_.end(), h.begin(), h.end());
}

void TarWriter::body(std::span<const std::uint8_t> content) {
    out_.insert(out_.end(), content.begin(), content.end());
    out_.resize(out_.size() + (padded(content.size()) - content.size()), 0);
}

bool TarWriter::add(std::string_view name, std::span<const std::uint8_t> content) {
    // Tested before anything is appended, so a refused file leaves the archive unchanged.
    if (content.size() > kMaxOctal11) return false;
    if (name.size() > 100) {
        // The long name with its NUL, in an "L" entry named as GNU tar names it.
        std::vector<std::uint8_t> long_name(name.begin(), name.end());
        long_name.push_back(0);
        header("././@LongLink", 'L', long_name.size());
        body(long_name);
    }
    header(name, '\0', content.size());
    body(content);
    return true;
}

void TarWriter::finish() { out_.resize(out_.size() + 2 * kBlock, 0); }

// Must follow `add` in step. A 101-byte name with 1 byte of content takes 2048 bytes: two blocks
// for the long name and two for the file. The closing blocks of `finish` are not included.
std::uint64_t TarWriter::entry_size(std::string_view name, std::uint64_t size) {
    std::uint64_t n = kBlock + padded(size);
    if (name.size() > 100) n += kBlock + padded(name.size() + 1);
    return n;
}

}  // namespace velta::transfer
