#pragma once
// Reading the archives inside packages from memory with libarchive: the
// ZIP payloads of versions 1 and 2 by entry name, and tar payloads entry
// after entry. Nothing is ever written to disk here.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace velta::transfer {

enum class ZipStage : std::uint8_t { Open, Find, Read };

struct ZipLookup {
    bool found = false;
    ZipStage failed_at = ZipStage::Open;
    std::string fault;  // the reader's description
    std::vector<std::uint8_t> bytes;
};

// The whole content of the first entry named exactly `name`.
ZipLookup zip_entry(std::span<const std::uint8_t> zip, std::string_view name);

enum class TarKind : std::uint8_t { File, Directory, Symlink, Hardlink, Other };

struct TarEntry {
    std::string path;  // the raw bytes of the entry's name
    TarKind kind = TarKind::File;
    std::int64_t mtime = 0;
    bool has_mtime = false;
    std::uint64_t size = 0;
};

enum class TarStep : std::uint8_t { Entry, End, Failed };

class TarReader {
public:
    TarReader();
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // False with `fault()` set when the archive cannot be read at all.
    bool open(std::span<const std::uint8_t> tar);
    TarStep next(TarEntry& entry);
    // The current entry's whole content.
    bool read_content(std::vector<std::uint8_t>& out);
    // The current entry's content in pieces; false on a read fault.
    template <class Sink>
    bool stream_content(Sink&& sink);
    const std::string& fault() const { return fault_; }

private:
    bool read_block(const void*& data, std::size_t& size, bool& done);

    struct archive* a_ = nullptr;
    std::string fault_;
};

template <class Sink>
bool TarReader::stream_content(Sink&& sink) {
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        bool done = false;
        if (!read_block(data, size, done)) return false;
        if (done) return true;
        if (!sink(static_cast<const std::uint8_t*>(data), size)) return false;
    }
}

}  // namespace velta::transfer
