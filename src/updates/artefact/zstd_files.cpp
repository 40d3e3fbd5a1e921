/*
 * Decodes a zstd file into a newly created one and hashes the output on the way, so the result
 * needs no second read. zstd_decode_file sets up the decoder and, for a patch, maps the base as
 * its prefix. It then takes one of two paths: a frame that declares its size is decoded straight
 * into a mapping of the output, and one that does not goes through a buffer and fwrite. Both hold
 * the output to the limit and report a cut stream as an incomplete frame.
 */
#include "updates/artefact/zstd_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "updates/artefact/private_files.h"
#include "updates/artefact/sha256_stream.h"

namespace velta::updates {

namespace {

// A read-only mapping of a whole file.
class MappedBase {
public:
    explicit MappedBase(const std::filesystem::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            // mmap refuses a length of zero, so an empty file counts as mapped with no mapping
            // behind it.
            if (size_ == 0) {
                ok_ = true;
            } else {
                void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (m != MAP_FAILED) {
                    data_ = m;
                    ok_ = true;
                    ::madvise(m, size_, MADV_SEQUENTIAL);
                }
            }
        }
        ::close(fd);
    }
    ~MappedBase() {
        if (data_) ::munmap(data_, size_);
    }
    MappedBase(const MappedBase&) = delete;
    MappedBase& operator=(const MappedBase&) = delete;
    bool ok() const { return ok_; }
    // An empty file still gives a non-null pointer, with size 0.
    const void* data() const { return data_ ? data_ : ""; }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

struct DctxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// The content size the stream's first frame declares, when it does.
std::optional<std::uint64_t> declared_content_size(const std::filesystem::path& in) {
    // Opened apart from the caller's stream, which must stay at byte 0 for the decoding.
    std::ifstream source(in, std::ios::binary);
    char head[18];  // the longest frame header
    source.read(head, sizeof head);
    // A file shorter than the buffer is fine: gcount() gives what was really read, and a header
    // that is cut short comes back as an error, hence none.
    const unsigned long long size = ZSTD_getFrameContentSize(head, static_cast<size_t>(source.gcount()));
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
    return size;
}

// Decodes straight into the output file mapped whole: the decoder keeps no
// window of its own (it reads matches back from the mapping), so memory
// does not grow with the artefact.
std::variant<RebuiltFile, std::string> decode_into_mapping(ZSTD_DCtx* dctx, std::ifstream& source,
                                                           const std::filesystem::path& out, std::uint64_t size) {
    auto file = create_private_file(out);
    if (!file.ok()) return file.error().inner();
    const int fd = ::fileno(file.value().get());
    // The file must have its full length before it is mapped: storing through a mapping does not
    // extend a file, and touching pages past its end raises SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return std::string("output unwritable");
    void* map = size ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : nullptr;
    if (map == MAP_FAILED) return std::string("output unwritable");
    // Declared after `file`, so on each return the mapping goes before the file is closed.
    struct Unmap {
        void* p;
        std::size_t n;
        ~Unmap() {
            if (p) ::munmap(p, n);
        }
    } unmap{map, size};
    // ZSTD_d_stableOutBuffer, an experimental parameter of the stable enum.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_experimentalParam2, 1)))
        return std::string("decoder refused a stable output");
    char empty = 0;
    // One output buffer for the whole run: with a stable output the decoder requires the same
    // buffer at each call, with only `pos` moving on. For a declared size of 0 there is no
    // mapping, and `empty` provides a valid address.
    ZSTD_outBuffer output{map ? map : &empty, size, 0};
    std::vector<char> in_buf(ZSTD_DStreamInSize());
    Sha256Stream sha;
    std::size_t hashed = 0;
    // Starts non-zero so that an input without a single byte ends as an incomplete frame.
    size_t last = 1;
    while (source) {
        source.read(in_buf.data(), static_cast<std::streamsize>(in_buf.size()));
        const auto got = static_cast<std::size_t>(source.gcount());
        if (got == 0) break;
        ZSTD_inBuffer input{in_buf.data(), got, 0};
        while (input.pos < input.size) {
            last = ZSTD_decompressStream(dctx, &output, &input);
            if (ZSTD_isError(last)) return std::string(ZSTD_getErrorName(last));
            // Zero means the frame is complete and flushed. Input left in the buffer after that
            // would add to the declared size, so it is refused.
            if (last == 0 && input.pos < input.size) return std::string(kOutputTooLarge);
        }
        // Hashed as it comes, and handed back to the kernel once written.
        if (output.pos > hashed) {
            sha.update({static_cast<const char*>(map) + hashed, output.pos - hashed});
            const std::size_t page = 1 << 20;
            // Only whole MiB are released: at output.pos 2,500,000, done is 2 * 1,048,576 =
            // 2,097,152. The mapping is shared, so dropped pages keep their content in the file
            // and come back when a later match reads them.
            const std::size_t done = (output.pos / page) * page;
            if (done > 0) ::madvise(map, done, MADV_DONTNEED);
            hashed = output.pos;
        }
    }
    if (source.bad()) return std::string("input unreadable");
    if (last != 0) return std::string("incomplete frame");
    if (output.pos != size) return std::string("incomplete frame");
    // Stores into a mapping report no disk error themselves; the synchronous flush brings one out
    // before success is returned.
    if (map && ::msync(map, size, MS_SYNC) != 0) return std::string("output unwritable");
    return RebuiltFile{size, sha.finish()};
}

}  // namespace

// On an error the partly written output stays at `out`. As create_private_file refuses an existing
// path, a caller must remove it before trying again.
std::variant<RebuiltFile, std::string> zstd_decode_file(const std::filesystem::path& in,
                                                        const std::filesystem::path& out, std::uint64_t limit,
                                                        const std::filesystem::path* base) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx) return std::string("decoder could not be created");
    // By default the streaming decoder refuses windows above 2^27 bytes, which a patch against a
    // large base can need.
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 31);
    std::optional<MappedBase> mapped;
    if (base) {
        mapped.emplace(*base);
        if (!mapped->ok()) return std::string("base unreadable");
        // The prefix is referenced, not copied, so `mapped` has to live until decoding ends. It
        // serves the next frame only.
        const size_t r = ZSTD_DCtx_refPrefix(dctx.get(), mapped->data(), mapped->size());
        if (ZSTD_isError(r)) return std::string(ZSTD_getErrorName(r));
    }
    std::ifstream source(in, std::ios::binary);
    if (!source) return std::string("input unreadable");
    if (auto declared = declared_content_size(in)) {
        // Checked before the output is created, so an excessive declared size never reaches
        // ftruncate or mmap.
        if (*declared > limit) return std::string(kOutputTooLarge);
        return decode_into_mapping(dctx.get(), source, out, *declared);
    }
    auto file = create_private_file(out);
    if (!file.ok()) return file.error().inner();

    std::vector<char> in_buf(ZSTD_DStreamInSize());
    std::vector<char> out_buf(ZSTD_DStreamOutSize());
    Sha256Stream sha;
    std::uint64_t written = 0;
    size_t last = 0;
    bool any_input = false;
    while (source) {
        source.read(in_buf.data(), static_cast<std::streamsize>(in_buf.size()));
        const auto got = static_cast<std::size_t>(source.gcount());
        if (got == 0) break;
        any_input = true;
        ZSTD_inBuffer input{in_buf.data(), got, 0};
        while (input.pos < input.size) {
            // A full output buffer ends the call with input left over; the loop then goes on with
            // an emptied buffer.
            ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
            last = ZSTD_decompressStream(dctx.get(), &output, &input);
            if (ZSTD_isError(last)) return std::string(ZSTD_getErrorName(last));
            if (output.pos) {
                // Checked before the write, so the file never receives more than `limit` bytes.
                if (written + output.pos > limit) return std::string(kOutputTooLarge);
                if (std::fwrite(out_buf.data(), 1, output.pos, file.value().get()) != output.pos)
                    return std::string("output unwritable");
                sha.update({out_buf.data(), output.pos});
                written += output.pos;
            }
        }
    }
    // What the decoder still holds once the input ran out.
    while (last != 0 && any_input) {
        // With all input consumed, empty input makes the decoder hand over what it has buffered. A
        // call that yields nothing ends the loop: the frame is then either complete (0) or cut.
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
        last = ZSTD_decompressStream(dctx.get(), &output, &input);
        if (ZSTD_isError(last)) return std::string(ZSTD_getErrorName(last));
        if (output.pos == 0) break;
        if (written + output.pos > limit) return std::string(kOutputTooLarge);
        if (std::fwrite(out_buf.data(), 1, output.pos, file.value().get()) != output.pos)
            return std::string("output unwritable");
        sha.update({out_buf.data(), output.pos});
        written += output.pos;
    }
    if (source.bad()) return std::string("input unreadable");
    if (!any_input || last != 0) return std::string("incomplete frame");
    // fwrite may only have filled the stdio buffer; a full disk can show up as late as this flush.
    if (std::fflush(file.value().get()) != 0) return std::string("output unwritable");
    return RebuiltFile{written, sha.finish()};
}

}  // namespace velta::updates
