/*
 * Looks up embedded files by path and unpacks them with brotli. get goes through find and then
 * brotli_decompress, with no cache, so each call pays for the decompression. The bundle keeps only
 * a pointer to its table, which must outlive it.
 */
#include "platform/assets/asset_bundle.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velta::platform {

// Binary search, so the table must be sorted byte-wise. lower_bound gives the first path not less
// than the wanted one, hence the equality test: among "/a.js" and "/c.js", "/b.js" lands on
// "/c.js" and yields nullptr.
const EmbeddedFile* AssetBundle::find(std::string_view path) const {
    const EmbeddedFile* begin = table_->files;
    const EmbeddedFile* end = begin + table_->file_count;
    auto it = std::lower_bound(begin, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    return (it != end && it->path == path) ? it : nullptr;
}

Result<std::string> AssetBundle::get(std::string_view path) const {
    const EmbeddedFile* f = find(path);
    if (!f) return AppError::not_found(std::string(path));
    return brotli_decompress(f->data, f->size);
}

std::vector<CspDigest> AssetBundle::digests_for(std::string_view html_path) const {
    std::vector<CspDigest> out;
    for (std::size_t i = 0; i < table_->script_digest_count; ++i)
        out.push_back({CspDigest::Kind::Script, std::string(table_->script_digests[i])});
    // A path that is not among the pages adds nothing, which leaves the global digests alone.
    for (std::size_t i = 0; i < table_->page_count; ++i) {
        const auto& page = table_->pages[i];
        if (page.path != html_path) continue;
        for (std::size_t j = 0; j < page.script_digest_count; ++j)
            out.push_back({CspDigest::Kind::Script, std::string(page.script_digests[j])});
    }
    return out;
}

std::vector<std::string_view> AssetBundle::paths() const {
    std::vector<std::string_view> out;
    out.reserve(table_->file_count);
    for (std::size_t i = 0; i < table_->file_count; ++i) out.push_back(table_->files[i].path);
    return out;
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return AppError::io("brotli: out of memory");
    std::string out;
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    // This start value only lets the loop run its first round.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // With no output space given, the decoder keeps the data in its own buffer, from which
        // BrotliDecoderTakeOutput hands it out.
        std::size_t avail_out = 0;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, nullptr, nullptr);
        // Going in, n is the most bytes wanted, 0 meaning no limit; coming out, it is the bytes
        // given. The chunk belongs to the decoder, so it is copied before the next call.
        std::size_t n = 0;
        const std::uint8_t* chunk = BrotliDecoderTakeOutput(st, &n);
        out.append(reinterpret_cast<const char*>(chunk), n);
        while (BrotliDecoderHasMoreOutput(st)) {
            chunk = BrotliDecoderTakeOutput(st, &n);
            out.append(reinterpret_cast<const char*>(chunk), n);
        }
    }
    BrotliDecoderDestroyInstance(st);
    // A truncated stream leaves the loop asking for more input. Bytes left over after a complete
    // stream are refused as well.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return AppError::parse("brotli: corrupt or truncated stream");
    return out;
}

}  // namespace velta::platform
