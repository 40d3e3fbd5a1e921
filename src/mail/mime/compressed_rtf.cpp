/*
 * Unpacks RTF stored behind a 16-byte header, either as plain bytes or as LZ77-style data with a
 * 4096-byte ring. decompress_rtf reads the sizes and the type, then hands the payload and an
 * output limit to lzfu_decompress.
 */
#include "mail/mime/compressed_rtf.h"

#include <algorithm>
#include <array>

namespace velta::mail {
namespace {

// Fills the start of the ring before any input is read. Back-references may point into it, so one
// changed byte would garble the output, and its length is also the first write position.
constexpr std::string_view kDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n"
    "\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kDictionary.size() == 207);

// The caller must make sure that four bytes are there. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended.
std::uint32_t le32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Needed because the limit is tested before each item while a reference is copied whole, so out
// can run up to 16 bytes over.
std::string cut(std::string out, std::size_t cap) {
    if (out.size() > cap) out.resize(cap);
    return out;
}

}  // namespace

std::string lzfu_decompress(std::string_view in, std::size_t cap) {
    std::array<char, 4096> ring{};
    std::copy(kDictionary.begin(), kDictionary.end(), ring.begin());
    std::size_t write = kDictionary.size();
    std::string out;
    out.reserve(std::min<std::size_t>(cap, 1u << 20));
    std::size_t i = 0;
    while (i < in.size()) {
        const auto control = static_cast<unsigned char>(in[i++]);
        for (int bit = 0; bit < 8; ++bit) {
            if (out.size() >= cap) return cut(std::move(out), cap);
            // Bits are taken from the lowest up: a clear bit means one literal byte, a set bit a
            // two-byte reference.
            if ((control & (1u << bit)) == 0) {
                if (i >= in.size()) return cut(std::move(out), cap);
                out.push_back(in[i]);
                ring[write] = in[i++];
                write = (write + 1) % 4096;
                continue;
            }
            if (in.size() - i < 2) return cut(std::move(out), cap);
            const unsigned ref = static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 8 |
                                 static_cast<unsigned char>(in[i + 1]);
            i += 2;
            // The upper 12 bits are a ring position and the lower 4 the length less 2: 0x0A35
            // gives offset 163 and length 7.
            const std::size_t offset = ref >> 4;
            const std::size_t length = (ref & 0xF) + 2;
            if (offset == write) return cut(std::move(out), cap);  // end marker
            for (std::size_t k = 0; k < length; ++k) {
                // Copies byte by byte because the source may overlap what is being written: with
                // offset one behind write, the last byte is repeated.
                const char c = ring[(offset + k) % 4096];
                out.push_back(c);
                ring[write] = c;
                write = (write + 1) % 4096;
            }
        }
    }
    return cut(std::move(out), cap);
}

std::optional<std::string> decompress_rtf(std::string_view bytes) {
    if (bytes.size() < 16) return std::nullopt;
    const std::uint64_t compressed_size = le32(bytes, 0);
    const std::uint64_t raw_size = le32(bytes, 4);
    const std::string_view type = bytes.substr(8, 4);
    // 64-bit sum: a declared size near 2^32 ends at the input, never wraps.
    const std::uint64_t end = std::min<std::uint64_t>(compressed_size + 4, bytes.size());
    // The compressed size counts from just after its own 4-byte field, hence the 4 added above: a
    // size of 20 ends at byte 24 and leaves 8 bytes of payload.
    const std::string_view payload = end > 16 ? bytes.substr(16, static_cast<std::size_t>(end - 16)) : std::string_view();
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(raw_size, kMaxRtfBytes));
    if (type == "MELA") return std::string(payload.substr(0, std::min(cap, payload.size())));
    if (type == "LZFu") {
        return lzfu_decompress(payload, cap);
    }
    return std::nullopt;
}

}  // namespace velta::mail
