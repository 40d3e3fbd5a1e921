/*
 * Compresses byte spans into a single Zstandard frame and decompresses one such frame under a size
 * limit, both through the library's streaming calls. In each direction the output vector starts at
 * an estimate and grows when full, after which the library's buffer must be pointed at the new
 * storage. The context objects are held by owning pointers, so every early error return frees
 * them.
 */
#include "veltatransfer/package/zstd_frame.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "veltatransfer/package/package_texts.h"

namespace velta::transfer {

namespace {

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

}  // namespace

Result<std::vector<std::uint8_t>> zstd_compress_frame(std::span<const std::uint8_t> input) {
    return zstd_compress_parts({input});
}

Result<std::vector<std::uint8_t>> zstd_compress_parts(const std::vector<std::span<const std::uint8_t>>& parts) {
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx) return err_zstd_compress("out of memory");
    // The sum must match what is fed in below: it is pledged to the library, which records it in
    // the frame and fails if the input turns out different.
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
    // `hardware_concurrency` may return 0 when the number is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Workers still write one frame; a library built without them ignores it.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(cores));
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), total);
    // Grown as needed: the bound is more than the input, most payloads shrink.
    std::vector<std::uint8_t> out(std::min<std::size_t>(ZSTD_compressBound(total), total / 2 + total / 8 + (1 << 16)));
    // For 8 MiB of input the buffer starts at 5 MiB plus 64 KiB.
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // Adds at least half the current size, so large outputs need few reallocations. `o.pos` stays
    // as it is, because the bytes written so far move along with the vector.
    auto grow = [&](std::size_t at_least) {
        out.resize(out.size() + std::max<std::size_t>(at_least, out.size() / 2));
        o.dst = out.data();
        o.size = out.size();
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        ZSTD_inBuffer in{parts[i].data(), parts[i].size(), 0};
        for (;;) {
            // Only the last part ends the frame; ending earlier would start a new frame for the
            // next part.
            const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return err_zstd_compress(ZSTD_getErrorName(left));
            // An inner part is done once its input is taken in, even if output is still buffered
            // inside the library. The last is done only when the library reports nothing left to
            // flush, which includes the end of the frame.
            if (last ? left == 0 : in.pos == in.size) break;
            if (o.pos == o.size) grow(std::max<std::size_t>(left, 1 << 16));
        }
    }
    // With no parts the loop above never ends a frame, so one without content is written here. A
    // single empty span does not come this way: it counts as a last part.
    if (parts.empty()) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        for (;;) {
            const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
            if (ZSTD_isError(left)) return err_zstd_compress(ZSTD_getErrorName(left));
            if (left == 0) break;
            grow(left);
        }
    }
    out.resize(o.pos);
    return out;
}

Result<std::vector<std::uint8_t>> zstd_decompress_frame(std::span<const std::uint8_t> frame, std::uint64_t cap) {
    // This only reads the frame's header, so an empty or foreign input and an announced size above
    // the cap are refused before any output is allocated.
    const unsigned long long announced = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (announced == ZSTD_CONTENTSIZE_ERROR) return err_zstd_decompress("not a zstd frame");
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced > cap) return err_zstd_decompress(kOutputTooLarge);
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx) return err_zstd_decompress("out of memory");
    std::vector<std::uint8_t> out;
    std::size_t step = ZSTD_DStreamOutSize();
    // A few kilobytes may announce gigabytes: start from what the frame can
    // plausibly hold and grow as it really decompresses.
    std::uint64_t first = std::max<std::uint64_t>(step, std::uint64_t{frame.size()} * 32);
    // The extra byte leaves room in the buffer when the announced size is reached: 300 announced
    // bytes start with at most 301.
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN) first = std::min<std::uint64_t>(first, announced + 1);
    // One byte beyond the cap is enough to notice a stream that passes it, and the buffer is never
    // made larger than that.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(first, cap + 1)));
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    for (;;) {
        const std::size_t ret = ZSTD_decompressStream(dctx.get(), &o, &in);
        if (ZSTD_isError(ret)) return err_zstd_decompress(ZSTD_getErrorName(ret));
        if (o.pos > cap) return err_zstd_decompress(kOutputTooLarge);
        if (ret == 0) break;  // frame complete
        // All input is used and there was still room for output, so the decoder is waiting for
        // bytes that do not exist. With a full buffer it may just have more to hand out, so that
        // case grows the buffer first.
        if (in.pos == in.size && o.pos < o.size) return err_zstd_decompress("truncated frame");
        if (o.pos == o.size) {
            if (out.size() > cap) return err_zstd_decompress(kOutputTooLarge);
            const std::size_t grown = std::min<std::uint64_t>(cap + 1, std::max(out.size() * 2, out.size() + step));
            out.resize(grown);
            o.dst = out.data();
            o.size = out.size();
        }
    }
    // One frame only: bytes after it are not part of the package.
    if (in.pos != in.size) return err_zstd_decompress("data after the frame");
    out.resize(o.pos);
    return out;
}

}  // namespace velta::transfer
